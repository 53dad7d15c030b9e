/*
 * Compares the ids a review was opened with against a freshly collected list of updatable ids, and
 * shortens the launcher's release name to its version.
 */
#include "ui/state/review_updates.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ui/state/command_bridge.h"

namespace qo::ui {

bool review_lists_launcher(const UiApp& app, const ReviewRequest& request) {
  return request.update_all && can_start_launcher_update(app);
}

bool review_is_valid(const UiApp& app, const ReviewRequest& request) {
  const std::vector<std::string> current = collect_updatable_ids(app);
  if (request.update_all) {
    if (request.product_ids.empty()) return current.empty() && review_lists_launcher(app, request);
    return request.product_ids == current;
  }
  if (request.product_ids.empty()) return false;
  // Order and repeats do not matter here: {b, a} passes when current is {a, b, c}, which "Update
  // all" would refuse.
  return std::ranges::all_of(request.product_ids, [&](const std::string& id) {
    return std::ranges::find(current, id) != current.end();
  });
}

std::string_view review_launcher_version(const core::Release& offer, std::string_view name) {
  std::string_view text = offer.name;
  if (name.empty() || !text.starts_with(name)) return text;
  text.remove_prefix(name.size());
  const std::size_t start = text.find_first_not_of(" \t\n\r\v\f");
  // "Foo 2.1.0" with the name "Foo" gives "2.1.0", and "Foo" alone gives an empty view; the text
  // returned points into offer.name.
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace qo::ui
