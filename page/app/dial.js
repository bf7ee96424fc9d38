// Dialling a partner: the one path from the connect form and from a saved device to rtc.dial.
import { state } from './state.js';
import { byId, setDisplay } from './dom.js';
import { rtc } from './transport.js';
import { saveRecentConnection } from './recent-connections.js';
import { focusRemoteView } from './remote-view.js';

export function setPlaceholderText(text) {
  const line = byId('stream-placeholder')?.querySelector('p');
  if (line) line.textContent = text;
}

// Shows the session view while the call is set up and keeps the ID among the recent connections
// once it is placed. `onDialling()` runs once the call is allowed, `onFailure(err)` tells the user
// why it was not placed. Resolves to whether it was.
export async function dialPartner(partnerId, password, { onDialling, onFailure }) {
  // One peer connection per page: dialling out would cut the operator who is connected here.
  if (state.isHosting) {
    alert('Denne maskinen fjernstyres nå. Avslutt fjernstyringen før du kobler til en annen enhet.');
    return false;
  }
  onDialling?.();
  byId('session-overlay')?.classList.add('active');
  focusRemoteView();
  setPlaceholderText(`Kobler til ${partnerId}. Venter på svar fra partneren...`);
  setDisplay('stream-placeholder', 'flex');
  setDisplay('remote-video', 'none');
  // Nothing is known of the partner until it answers.
  setDisplay('session-mode-badge', 'none');
  try {
    await rtc.dial(partnerId, password);
  } catch (err) {
    byId('session-overlay')?.classList.remove('active');
    onFailure(err);
    return false;
  }
  saveRecentConnection(partnerId);
  return true;
}
