// The row of the maker's social-network accounts that the status bar and the
// settings page show: one tinted logo a link, in the order of the active
// brand profile's list (reversed in a row that reads from the right, so it
// reads the same on screen), each opening its address in the browser. In a
// column the logos stand one under the other; a column aligned right
// prefers right to left as such a row does, and takes them last first too.
//
// Immediate mode: main thread, inside a frame; nothing is kept between frames.
#pragma once

#include <span>
#include <string_view>

#include "core/brand_profile.h"
#include "ui/widgets/ui.h"

namespace qo::ui {

// A network the window has a logo of: a single-colour SVG whose shapes are
// filled white, so that tinting gives it its colour.
struct SocialNetwork {
  std::string_view name;  // as a profile names it, letter case and all
  std::string_view uri;   // the image's key; names no file
  std::string_view svg;
};

// "X", "TikTok", "YouTube", "LinkedIn" and "Instagram".
std::span<const SocialNetwork> social_networks();
// The network of exactly this name, else none.
const SocialNetwork* find_social_network(std::string_view name);

// The active brand profile's links; see below.
void show_social_links(Ui& ui, float icon_size);

// Each link of a known network as a square `icon_size` + 8, its logo (from
// the context's images, when it has them) tinted subtle text, strong text
// under the pointer, with the tooltip
// "Qorvel on {name}"; a primary click opens its address. Links of other
// networks take no space. The spacing between the squares is the caller's.
// A link whose address the window does not open shows its logo without
// taking clicks.
void show_social_links(Ui& ui, std::span<const core::SocialLink> links, float icon_size);

}  // namespace qo::ui
