/*
 * Draws the links by looking each one's name up in a constant table of built-in logos and passing
 * over those it does not find. The overload without a list hands on the active brand profile's
 * links; the other does all the work. For each link it takes a square from the layout, paints the
 * logo there, then answers the pointer and describes the square as a widget. The response of the
 * allocation drives every later step, so the square has to be taken first.
 */
#include "ui/widgets/social_links.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "ui/i18n/translate.h"
#include "ui/images/paint.h"
#include "ui/widgets/hover.h"
#include "ui/widgets/open_url.h"
#include "ui/widgets/text_widgets.h"

namespace qo::ui {
namespace {

// White shapes in a 24-point view box (LinkedIn's is -32 0 512 512).
constexpr SocialNetwork kNetworks[] = {
    {"X", "bytes://../../../assets/social/x.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#ffffff" d="M2.8 3h5.6l12.8 18h-5.6zM18.7 3h2.3l-6.9 7.9-1.2-1.6zM9.9 13.1l1.2 1.6L4.9 21H2.6z"/></svg>)svg"},
    {"TikTok", "bytes://../../../assets/social/tiktok.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#ffffff" d="M12.6 2.5h3.3c.3 2.5 1.9 4.1 4.4 4.4v3.3c-1.6 0-3.1-.5-4.4-1.4v6.9c0 3.5-2.8 6.3-6.3 6.3s-6.3-2.8-6.3-6.3 2.8-6.3 6.3-6.3c.3 0 .7 0 1 .1v3.4c-.3-.1-.7-.2-1-.2-1.6 0-3 1.3-3 3s1.3 3 3 3 3-1.3 3-3z"/></svg>)svg"},
    {"YouTube", "bytes://../../../assets/social/youtube.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#ffffff" fill-rule="evenodd" d="M6 5h12c2.2 0 4 1.8 4 4v6c0 2.2-1.8 4-4 4H6c-2.2 0-4-1.8-4-4V9c0-2.2 1.8-4 4-4zm4 3.6v6.8l5.8-3.4z"/></svg>)svg"},
    {"LinkedIn", "bytes://../../../assets/social/linkedin.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-32 0 512 512"><path fill="#ffffff" fill-rule="evenodd" d="M40 32h368c22 0 40 18 40 40v368c0 22-18 40-40 40H40c-22 0-40-18-40-40V72c0-22 18-40 40-40zm32 168v216h68V200zm34-106c-22 0-39 17-39 39s17 39 39 39 39-17 39-39-17-39-39-39zm78 106v216h68V306c0-28 6-52 38-52s34 28 34 54v108h68V290c0-58-14-98-82-98-34 0-56 17-62 33h-1v-25z"/></svg>)svg"},
    {"Instagram", "bytes://../../../assets/social/instagram.svg",
     R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#ffffff" fill-rule="evenodd" d="M7.5 2h9A5.5 5.5 0 0 1 22 7.5v9a5.5 5.5 0 0 1-5.5 5.5h-9A5.5 5.5 0 0 1 2 16.5v-9A5.5 5.5 0 0 1 7.5 2zm0 2A3.5 3.5 0 0 0 4 7.5v9A3.5 3.5 0 0 0 7.5 20h9a3.5 3.5 0 0 0 3.5-3.5v-9A3.5 3.5 0 0 0 16.5 4zM12 7a5 5 0 1 1 0 10 5 5 0 0 1 0-10zm0 2a3 3 0 1 0 0 6 3 3 0 0 0 0-6z"/><circle fill="#ffffff" cx="17.4" cy="6.6" r="1.3"/></svg>)svg"},
};

}  // namespace

// The span views the constant table, so it stays valid for as long as the program runs, as do the
// pointers `find_social_network` returns.
std::span<const SocialNetwork> social_networks() { return kNetworks; }

const SocialNetwork* find_social_network(std::string_view name) {
  for (const SocialNetwork& network : kNetworks) {
    // An exact comparison: "x" or "Youtube" finds nothing.
    if (network.name == name) return &network;
  }
  return nullptr;
}

void show_social_links(Ui& ui, float icon_size) {
  show_social_links(ui, core::active_brand_profile().social_links, icon_size);
}

void show_social_links(Ui& ui, std::span<const core::SocialLink> links, float icon_size) {
  // Holds pointers into `links`, so reversing them copies no link and leaves the caller's list
  // alone. From the right, A, B, C are taken as C, B, A, and A ends up leftmost.
  std::vector<const core::SocialLink*> order;
  order.reserve(links.size());
  for (const core::SocialLink& link : links) order.push_back(&link);
  // Placed from the right edge, they read the same on screen.
  if (ui.prefers_right_to_left()) std::reverse(order.begin(), order.end());

  const Palette& palette = palette_in_force(ui);
  for (const core::SocialLink* link : order) {
    const SocialNetwork* network = find_social_network(link->name);
    // Skipped before any space is taken, so an unknown network leaves no gap in the row and no
    // widget description.
    if (network == nullptr) continue;
    const bool openable = is_openable_url(link->url);
    // The extra 8 points are 4 on each side: a logo of 16 takes a square of 24, and shrinking that
    // by 4 all round gives the 16 back. The whole square answers the pointer, not just the logo.
    const Response response =
        ui.allocate_exact_size({icon_size + 8, icon_size + 8}, openable ? Sense::Click : Sense::Hover);
    // In a disabled area the logo keeps its resting tint and shows neither tooltip nor hand.
    const bool hovered = response.hovered && ui.is_enabled();
    // Without an image cache only the painting is left out; the square is still taken, hovered,
    // clicked and described.
    if (ImageCache* images = ui.context().images()) {
      // The logo fills its square exactly.
      paint_image(ui.painter(), *images, ImageSource{network->uri, network->svg, ImageKind::Icon, ImageOrigin::BuiltIn},
                  response.rect.expand(-4), {.tint = hovered ? palette.strong_text : palette.subtle_text});
    }
    if (hovered) {
      // Translated before the name is filled in, so a translation can place the name where its
      // grammar wants it. The tooltip's direction follows the interface's language, not the row's.
      show_tooltip(ui, fill_placeholders(translate("Qorvel on {name}"), {{"name", network->name}}),
                   interface_reads_right_to_left());
      if (openable) show_pointing_hand();
    }
    if (response.clicked) open_external_url(link->url);
    ui.describe(response, openable ? WidgetKind::Link : WidgetKind::Label, network->name, response.enabled);
  }
}

}  // namespace qo::ui
