/*
 * Grants new partner IDs from three token budgets: per address, per site and overall. take checks
 * the budgets before it draws from any, so a refusal by one costs no token in the others.
 */
#include "new_id_budget.h"

#include "client_address.h"

namespace skarvo::server {

NewIdBudget::NewIdBudget(const NewIdLimits& limits)
    : per_address_(limits.per_address_burst, limits.per_address_per_hour / 3600),
      per_site_(limits.per_site_burst, limits.per_site_per_hour / 3600),
      total_(limits.total_burst, limits.total_per_second) {}

NewIdBudget::Verdict NewIdBudget::take(const std::string& address_key, double now) {
  static const std::string everyone;
  const auto wider = enclosing_prefix_keys(address_key);
  // The last entry is the /48; keys without wider networks, such as IPv4, skip the site budget.
  const std::string* site = wider.empty() ? nullptr : &wider.back();
  if (!per_address_.has_token(address_key, now)) return Verdict::address_spent;
  if (site && !per_site_.has_token(*site, now)) return Verdict::site_spent;
  if (!total_.has_token(everyone, now)) return Verdict::total_spent;
  per_address_.take(address_key, now);
  if (site) per_site_.take(*site, now);
  total_.take(everyone, now);
  return Verdict::granted;
}

void NewIdBudget::prune(double now) {
  per_address_.prune(now);
  per_site_.prune(now);
}

}  // namespace skarvo::server
