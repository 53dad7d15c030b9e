#include "ui/images/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo::ui {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text in ASCII lower case without tabs and line breaks, which an
// address parser drops from the middle of an address.
std::string folded(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(lower_ascii(c));
  }
  return out;
}

// The value of `encoding` in the XML declaration the text starts with, if
// there is one (already folded).
std::string_view declared_encoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml")) return {};
  const auto end = text.find("?>");
  const std::string_view declaration = text.substr(0, end);
  const auto at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  std::string_view rest = declaration.substr(at + 8);
  const auto open = rest.find_first_of("\"'");
  if (open == std::string_view::npos) return rest;
  const char quote = rest[open];
  rest.remove_prefix(open + 1);
  return rest.substr(0, rest.find(quote));
}

ImageError refused(std::string why) { return {ImageErrorCode::Refused, std::move(why)}; }

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

ImageError damaged_by(GError* raw) {
  const std::unique_ptr<GError, ErrorFree> error(raw);
  return {ImageErrorCode::Damaged, error != nullptr && error->message != nullptr ? error->message : ""};
}

// The drawing's width over its height: its size when given in absolute
// units, else its view box, else square.
double aspect_of(RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) != FALSE && width > 0 && height > 0 &&
      std::isfinite(width / height)) {
    return width / height;
  }
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_viewbox = FALSE;
  RsvgLength length_width{};
  RsvgLength length_height{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &length_width, &has_height, &length_height, &has_viewbox,
                                       &viewbox);
  if (has_viewbox != FALSE && viewbox.width > 0 && viewbox.height > 0 &&
      std::isfinite(viewbox.width / viewbox.height)) {
    return viewbox.width / viewbox.height;
  }
  return 1;
}

struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

std::string_view text_of(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// An attribute's value; entity and character references are refused before
// parsing, so it is one text node.
std::string_view value_of(const xmlAttr* attribute) {
  const xmlNode* text = attribute->children;
  return text != nullptr && text->type == XML_TEXT_NODE && text->next == nullptr ? text_of(text->content)
                                                                                  : std::string_view();
}

// Without the white space around it: names that differ only in that are
// taken as one, which never counts fewer copies.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Counts past the limit only need to say "too many".
constexpr std::uint64_t kCountCap = kMaxSvgUseCopies + 1;

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) { return std::min(kCountCap, a + b); }

// The element tree with what `<use>` refers to. Ids are looked up in any
// namespace and every element that holds an id is a possible target, so
// the count is never below what librsvg copies.
class UseGraph {
 public:
  explicit UseGraph(xmlNode* root) {
    std::vector<xmlNode*> open{root};
    while (!open.empty()) {
      xmlNode* node = open.back();
      open.pop_back();
      node->_private = reinterpret_cast<void*>(nodes_.size());
      nodes_.push_back(node);
      for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (text_of(a->name) == "id") ids_[trimmed(value_of(a))].push_back(node);
      }
      for (xmlNode* child = node->last; child != nullptr; child = child->prev) {
        if (child->type == XML_ELEMENT_NODE) open.push_back(child);
      }
    }
  }

  // Elements drawn for each element (itself, its children and its copies),
  // then the copies of every `<use>`; nothing when a `<use>` is in a cycle.
  std::optional<std::uint64_t> copies() const {
    enum : std::uint8_t { New, Open, Done };
    std::vector<std::uint8_t> state(nodes_.size(), New);
    std::vector<std::uint64_t> drawn(nodes_.size(), 0);
    std::uint64_t copies = 0;
    std::vector<std::size_t> stack{0};
    std::vector<std::size_t> needs;
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      if (state[at] == Done) {
        stack.pop_back();
        continue;
      }
      if (state[at] == New) {
        state[at] = Open;
        needs.clear();
        dependencies(at, needs);
        for (std::size_t need : needs) {
          if (state[need] == Open) return std::nullopt;  // only a copy can lead back
          if (state[need] == New) stack.push_back(need);
        }
        continue;
      }
      std::uint64_t count = 1;
      for (const xmlNode* child = nodes_[at]->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) count = capped_sum(count, drawn[index_of(child)]);
      }
      std::uint64_t copied = 0;
      for (const xmlNode* target : targets(at)) copied = std::max(copied, drawn[index_of(target)]);
      drawn[at] = capped_sum(count, copied);
      copies = capped_sum(copies, copied);
      state[at] = Done;
      stack.pop_back();
    }
    return copies;
  }

 private:
  static std::size_t index_of(const xmlNode* node) { return reinterpret_cast<std::size_t>(node->_private); }

  // The elements an element's `href` or `xlink:href` names, when it is a
  // `<use>`. librsvg skips white space before the "#"; and whatever stands
  // before it, the name after it is taken as one of this document's, which
  // counts a reference to another document (none loads without a base) on
  // the safe side.
  std::vector<const xmlNode*> targets(std::size_t at) const {
    std::vector<const xmlNode*> out;
    const xmlNode* node = nodes_[at];
    if (text_of(node->name) != "use") return out;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      const std::string_view value = value_of(a);
      const auto hash = value.find('#');
      if (text_of(a->name) != "href" || hash == std::string_view::npos) continue;
      const auto found = ids_.find(trimmed(value.substr(hash + 1)));
      if (found != ids_.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    }
    return out;
  }

  void dependencies(std::size_t at, std::vector<std::size_t>& out) const {
    for (const xmlNode* child = nodes_[at]->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) out.push_back(index_of(child));
    }
    for (const xmlNode* target : targets(at)) out.push_back(index_of(target));
  }

  std::vector<xmlNode*> nodes_;
  std::unordered_map<std::string_view, std::vector<const xmlNode*>> ids_;
};

std::uint8_t unpremultiplied(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

Expected<void, ImageError> check_svg_text(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return fail(refused("a NUL byte"));
  const std::string text = folded(bytes);
  const std::string_view encoding = declared_encoding(text);
  if (!encoding.empty() && encoding != "utf-8" && encoding != "us-ascii" && encoding != "ascii") {
    return fail(refused("an encoding other than UTF-8"));
  }
  static constexpr std::string_view kRefused[][2] = {
      {"data:", "embedded data"}, {"<!entity", "an entity declaration"}, {"&#", "a character reference"},
      {"\\", "a CSS escape"},     {"xml:base", "a base address"},
  };
  for (const auto& [needle, what] : kRefused) {
    if (text.find(needle) != std::string::npos) return fail(refused(std::string(what)));
  }
  return {};
}

Expected<std::uint64_t, ImageError> count_svg_use_copies(std::string_view bytes) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  }
  // No network, no DTD, no entity substitution: the tree only, as librsvg
  // reads it.
  const std::unique_ptr<xmlDoc, DocumentFree> document(
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (document == nullptr) return fail(ImageError{ImageErrorCode::Damaged, "the XML does not parse"});
  xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr) return fail(ImageError{ImageErrorCode::Damaged, "no root element"});
  const auto copies = UseGraph(root).copies();
  if (!copies) return fail(refused("a <use> that refers to itself"));
  return *copies;
}

Expected<DecodedImage, ImageError> render_svg(std::string_view bytes, int box_width, int box_height,
                                              const ImageLimits& limits) {
  if (bytes.size() > limits.max_bytes) return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  if (auto checked = check_svg_text(bytes); !checked) return fail(std::move(checked.error()));
  const auto copies = count_svg_use_copies(bytes);
  if (!copies) return fail(copies.error());
  if (*copies > kMaxSvgUseCopies) {
    return fail(refused("more than " + std::to_string(kMaxSvgUseCopies) + " elements copied by <use>"));
  }

  GError* error = nullptr;
  // No base file: librsvg then loads no reference but data: addresses,
  // which the check above refused.
  const std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
  if (handle == nullptr) return fail(damaged_by(error));

  const int box_w = std::clamp(box_width, 1, limits.max_side);
  const int box_h = std::clamp(box_height, 1, limits.max_side);
  const double aspect = aspect_of(handle.get());
  const double scale = std::min(box_w / aspect, static_cast<double>(box_h));
  const int width = std::clamp(static_cast<int>(std::lround(scale * aspect)), 1, box_w);
  const int height = std::clamp(static_cast<int>(std::lround(scale)), 1, box_h);
  if (*copies * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxSvgCopyPixels) {
    return fail(ImageError{ImageErrorCode::TooComplex, std::to_string(*copies) + " elements copied by <use> at " +
                                                           std::to_string(width) + "x" + std::to_string(height)});
  }

  const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(ImageError{ImageErrorCode::NoMemory, cairo_status_to_string(cairo_surface_status(surface.get()))});
  }
  {
    const std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error) == FALSE) {
      return fail(damaged_by(error));
    }
  }
  cairo_surface_flush(surface.get());

  DecodedImage out;
  out.width = width;
  out.height = height;
  try {
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  } catch (const std::bad_alloc&) {
    return fail(ImageError{ImageErrorCode::NoMemory, {}});
  }
  // Cairo keeps premultiplied ARGB in native-endian words.
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::uint8_t* to = out.rgba.data();
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x, to += 4) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t alpha = pixel >> 24;
      if (alpha == 0) {
        to[0] = to[1] = to[2] = to[3] = 0;
        continue;
      }
      to[0] = unpremultiplied((pixel >> 16) & 0xFF, alpha);
      to[1] = unpremultiplied((pixel >> 8) & 0xFF, alpha);
      to[2] = unpremultiplied(pixel & 0xFF, alpha);
      to[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return out;
}

}  // namespace qo::ui
