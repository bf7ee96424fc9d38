#pragma once

// Every Norwegian text that the server itself sends to a client, kept together so that wording
// stays consistent.
namespace skarvo::server::texts {

inline constexpr const char* kUnknownPartnerId = "Ukjent partner-ID.";
inline constexpr const char* kOffline = "Enheten er ikke tilkoblet.";
inline constexpr const char* kWrongPassword = "Feil passord.";
inline constexpr const char* kTargetBusy = "Verten er opptatt i en annen økt.";
inline constexpr const char* kDialSelf = "Du kan ikke koble til deg selv.";
inline constexpr const char* kTooManyAttempts = "For mange forsøk. Prøv igjen senere.";
inline constexpr const char* kNotRegistered = "Enheten din er ikke registrert ennå. Prøv igjen om litt.";
inline constexpr const char* kAlreadyInSession = "Avslutt den pågående økten før du kobler til en ny.";
inline constexpr const char* kHostRejectedDefault = "Verten avviste tilkoblingsforespørselen.";
inline constexpr const char* kHostLeftBeforeAnswer = "Verten koblet fra før forespørselen ble besvart.";
inline constexpr const char* kPartnerLeftPending = "Partneren koblet fra før økten startet.";
// A running session whose partner's connection closed without a hangup: the one left is told whose.
inline constexpr const char* kHostConnectionLost = "Forbindelsen til verten ble brutt.";
inline constexpr const char* kOperatorConnectionLost = "Forbindelsen til operatøren ble brutt.";

}  // namespace skarvo::server::texts
