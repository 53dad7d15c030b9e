/*
 * Renders SVG bytes to straight RGBA through librsvg and cairo, after two passes that bound what
 * the document can ask for. A scan of the raw text refuses certain constructs, then libxml2 parses
 * the bytes and ReferenceGraph counts the elements drawn again through references. `render_svg`
 * keeps that order because the graph reads attribute values on the assumption that the scan has
 * passed. The count is checked alone and again multiplied by the output size, both before anything
 * is drawn. The graph borrows its names from the libxml2 tree, so the tree must outlive it.
 */
#include "ui/images/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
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
  // A "data:" split by a line break after "da" comes out whole, so the search in `check_svg_text`
  // still finds it.
  for (char c : bytes) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(lower_ascii(c));
  }
  return out;
}

// The value of `encoding` in the XML declaration the text starts with, if
// there is one (already folded).
std::string_view declared_encoding(std::string_view text) {
  // The result is a view into `text`, so the caller has to keep the folded string alive while
  // using it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml")) return {};
  const auto end = text.find("?>");
  // When "?>" is missing, `end` is npos and the whole text is searched as the declaration.
  const std::string_view declaration = text.substr(0, end);
  const auto at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  std::string_view rest = declaration.substr(at + 8);
  const auto open = rest.find_first_of("\"'");
  // An unquoted value is handed back with whatever precedes it: `encoding=utf-16` yields
  // "=utf-16", which matches none of the names the caller accepts.
  if (open == std::string_view::npos) return rest;
  const char quote = rest[open];
  rest.remove_prefix(open + 1);
  return rest.substr(0, rest.find(quote));
}

ImageError refused(std::string why) { return {ImageErrorCode::Refused, std::move(why)}; }

// These deleters let unique_ptr release the C libraries' objects on every return path. unique_ptr
// does not call them for a null pointer, so they need no test of their own.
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

// Takes ownership of `raw` and frees it, so the caller must not use the pointer afterwards. The
// message is copied out before that; a null error gives an empty detail.
ImageError damaged_by(GError* raw) {
  const std::unique_ptr<GError, ErrorFree> error(raw);
  return {ImageErrorCode::Damaged, error != nullptr && error->message != nullptr ? error->message : ""};
}

// The drawing's width over its height: its size when given in absolute
// units, else its view box, else square.
double aspect_of(RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  // The ratio is tested as well as its parts, because two positive numbers can still divide to
  // infinity. A size of 200 x 100 gives 2.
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

// The view borrows the tree's memory, and null text becomes an empty view so that callers can
// compare without checking.
std::string_view text_of(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// An attribute's value; entity and character references are refused before
// parsing, so it is one text node.
std::string_view value_of(const xmlAttr* attribute) {
  // An empty attribute, or one made of several nodes, yields an empty view and therefore adds no
  // references.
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
std::uint64_t capped_product(std::uint64_t a, std::uint64_t b) {
  // Dividing first keeps the multiplication from overflowing. With a cap of 11, 4 x 3 is caught
  // because 4 is more than 11 / 3 = 3, while 3 x 3 passes and gives 9.
  return a == 0 || b == 0 ? 0 : (a > kCountCap / b ? kCountCap : std::min(kCountCap, a * b));
}

// `lower` must already be in lower case; only `text` is folded.
bool equals_folded(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return lower_ascii(a) == b; });
}

// The names after "#" in every `url(...)` of a value, quotes and white
// space around them dropped. One without "#" names another document, which
// does not load without a base.
std::vector<std::string_view> url_names(std::string_view value) {
  std::vector<std::string_view> out;
  // For `url( "#a" ) url(#b)` the first round trims and unquotes to #a, keeps "a", and jumps to
  // the closing bracket; the second finds "b". The names are views into `value`.
  for (std::size_t at = 0; at + 4 <= value.size(); ++at) {
    if (!equals_folded(value.substr(at, 4), "url(")) continue;
    const auto close = value.find(')', at + 4);
    // With no closing bracket the count passed on is npos, so the rest of the value is taken as
    // the address and the loop then ends.
    std::string_view inside = trimmed(value.substr(at + 4, close == std::string_view::npos ? close : close - at - 4));
    if (inside.size() >= 2 && (inside.front() == '"' || inside.front() == '\'') && inside.back() == inside.front()) {
      inside = trimmed(inside.substr(1, inside.size() - 2));
    }
    // Whatever stands before the "#" is ignored, so `url(x.svg#a)` is counted as a reference to
    // this document's "a", which can only raise the count.
    const auto hash = inside.find('#');
    if (hash != std::string_view::npos) out.push_back(trimmed(inside.substr(hash + 1)));
    if (close == std::string_view::npos) break;
    at = close;
  }
  return out;
}

// The vertices a path's `d` or a polyline's `points` can hold at most:
// each takes at least one number or command letter.
std::uint64_t vertices_at_most(std::string_view data) {
  // Starting at 1, "M0 0L10 10" counts two letters and four numbers and gives 7, though the path
  // has two vertices. Only an upper bound is needed.
  std::uint64_t count = 1;
  bool number = false;
  bool dot = false;
  bool exponent = false;
  char last = ' ';
  for (const char c : data) {
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
      if (!number) ++count;
      number = true;
    } else if (c == '.') {
      // A second dot starts a new number, as path data may be written without separators: "1.5.5"
      // holds 1.5 and .5.
      if (!number || dot || exponent) ++count;
      number = true;
      dot = true;
    } else if ((c == '-' || c == '+') && !(number && (last == 'e' || last == 'E'))) {
      // A sign also starts a number, so "10-5" counts two. Right after an exponent letter it does
      // not come here but resets the state below, and the exponent's digits count once more, which
      // errs upwards.
      ++count;
      number = true;
      dot = exponent = false;
    } else if ((c == 'e' || c == 'E') && number) {
      exponent = true;
    } else {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++count;
      number = dot = exponent = false;
    }
    last = c;
  }
  return count;
}

// The properties that carry a reference down to descendants: the two
// paints and the three markers.
enum Slot : std::uint8_t { Fill, Stroke, MarkerStart, MarkerMid, MarkerEnd, kSlots };

// What a reference's target is drawn into; those nested in themselves
// cannot be bounded by counting.
enum Kind : std::uint8_t { PatternKind = 1, MaskKind = 2 };

// Every element drawn for the document, references followed: `href` on any
// element but a link or a gradient (a `<use>` copying its target),
// `url(#name)` in an attribute or a `style` declaration (a pattern, mask,
// clip, filter or marker drawn for the element). Paints and markers pass
// to descendants and into the copies of a `<use>`; a marker is drawn at
// every vertex. Ids are looked up in any namespace and an id held by more
// elements costs the most of them, so the count is never below what
// librsvg draws. Elements, ids and inherited references are nodes of one
// graph, each counted once.
class ReferenceGraph {
 public:
  explicit ReferenceGraph(xmlNode* root) {
    // An explicit stack instead of recursion, so a deeply nested document cannot exhaust the call
    // stack.
    std::vector<std::pair<xmlNode*, std::uint32_t>> open{{root, kNone}};
    while (!open.empty()) {
      auto [node, parent] = open.back();
      open.pop_back();
      const auto at = static_cast<std::uint32_t>(elements_.size());
      // libxml2 leaves `_private` to the application. The element's index is kept there so that
      // `index_of` can get from a child node back to its entry.
      node->_private = reinterpret_cast<void*>(static_cast<std::uintptr_t>(at));
      Element& element = elements_.emplace_back();
      element.node = node;
      element.parent = parent;
      for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (text_of(a->name) == "id") {
          // A new id takes the next free number and `id_members_` grows in the same step, so the
          // number always indexes its list. An id seen again only adds another member.
          const auto [it, fresh] = ids_.try_emplace(trimmed(value_of(a)), static_cast<std::uint32_t>(ids_.size()));
          if (fresh) id_members_.emplace_back();
          id_members_[it->second].push_back(at);
        }
      }
      // Pushed last to first, so that children are popped in document order. Each parent gets a
      // lower index than its children, which `read_references` relies on.
      for (xmlNode* child = node->last; child != nullptr; child = child->prev) {
        if (child->type == XML_ELEMENT_NODE) open.emplace_back(child, at);
      }
    }
    // A second pass, because a reference may name an id that appears later in the document, and
    // because node numbers depend on the final counts of elements and ids.
    for (std::uint32_t at = 0; at < elements_.size(); ++at) read_references(at);
  }

  // The elements drawn again through references; nothing when a reference
  // leads back to itself, an error when a kind is nested in itself.
  Expected<std::optional<std::uint64_t>, ImageError> copies() {
    // A depth-first walk in which a node stays on the stack as Open while its needs are counted
    // above it. Meeting it again at the top means they are all Done and it can be counted itself.
    enum : std::uint8_t { New, Open, Done };
    const std::size_t count = elements_.size() + id_members_.size() + slot_sets_.size();
    std::vector<std::uint8_t> state(count, New);
    cost_.assign(count, 0);
    vertices_.assign(count, 0);
    kinds_.assign(count, 0);
    std::uint64_t copies = 0;
    // Node 0 is the root element, from which every other element is reached through its parent.
    // Two `<use>` elements copying a group of two rectangles each draw 3 elements again, so the
    // result is 6.
    std::vector<std::uint32_t> stack{0};
    std::vector<std::uint32_t> needs;
    while (!stack.empty()) {
      const std::uint32_t at = stack.back();
      // A node may be pushed by several dependents before it is first visited. The first visit
      // counts it, and the leftover entries are dropped here.
      if (state[at] == Done) {
        stack.pop_back();
        continue;
      }
      if (state[at] == New) {
        state[at] = Open;
        needs.clear();
        dependencies(at, needs);
        for (const std::uint32_t need : needs) {
          // An Open need is one still waiting further down the stack for this very node, so the
          // references form a loop and no finite count exists.
          if (state[need] == Open) return std::optional<std::uint64_t>();
          if (state[need] == New) stack.push_back(need);
        }
        continue;
      }
      if (auto counted = count_node(at); !counted) {
        return fail(std::move(counted.error()));
      } else {
        copies = capped_sum(copies, *counted);
      }
      state[at] = Done;
      stack.pop_back();
    }
    // Which elements a rule applies to is not worked out, so a sheet that names anything but
    // gradients is refused outright. Names that match no id are let through.
    for (const std::uint32_t sheet : style_sheets_) {
      // Kept in a named string because `url_names` returns views into it.
      const std::string text = sheet_text(elements_[sheet].node);
      for (const std::string_view name : url_names(text)) {
        const auto found = ids_.find(name);
        if (found != ids_.end() && !only_gradients(found->second)) {
          return fail(refused("a style sheet that refers to an element drawn through it"));
        }
      }
    }
    return std::optional<std::uint64_t>(copies);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  struct Element {
    xmlNode* node = nullptr;
    std::uint32_t parent = kNone;
    std::uint64_t vertices = 0;          // where markers are drawn
    std::vector<std::uint32_t> hrefs;    // id nodes; one of them is drawn
    std::vector<std::uint32_t> urls;     // id nodes, each drawn once
    // A new slot needs its own kNone here. Left to the default it would be 0, which is the root
    // element's node number.
    std::array<std::uint32_t, kSlots> slots{kNone, kNone, kNone, kNone, kNone};  // slot-set nodes in effect
  };
  struct SlotSet {
    std::vector<std::uint32_t> ids;
  };

  // Nodes are numbered elements first, then ids, then slot sets: with 5 elements and 2 ids, the
  // ids are nodes 5 and 6 and the slot sets start at 7. The numbers hold only once all elements
  // and ids have been collected.
  std::uint32_t id_node(std::uint32_t id) const { return static_cast<std::uint32_t>(elements_.size()) + id; }
  std::uint32_t slot_node(std::uint32_t set) const {
    return static_cast<std::uint32_t>(elements_.size() + id_members_.size()) + set;
  }
  static std::uint32_t index_of(const xmlNode* node) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(node->_private));
  }
  std::string_view name_of(std::uint32_t at) const { return text_of(elements_[at].node->name); }

  // A gradient draws no elements; its references are its own to follow.
  bool only_gradients(std::uint32_t id) const {
    // An id shared by a gradient and some other element is not let off, since the other one may be
    // drawn.
    return std::all_of(id_members_[id].begin(), id_members_[id].end(), [&](std::uint32_t member) {
      return name_of(member) == "linearGradient" || name_of(member) == "radialGradient";
    });
  }
  // The kinds a `url(#name)` to the id draws into.
  std::uint8_t drawn_into(std::uint32_t id) const {
    std::uint8_t kinds = 0;
    for (const std::uint32_t member : id_members_[id]) {
      // The bits come from being referred to, not from an element's mere presence, so a pattern
      // that is defined but unused marks nothing.
      if (name_of(member) == "pattern") kinds |= PatternKind;
      if (name_of(member) == "mask") kinds |= MaskKind;
    }
    return kinds;
  }

  static std::string sheet_text(const xmlNode* node) {
    std::string out;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
      // A sheet may be split over plain text and CDATA sections; joining them keeps a `url(...)`
      // that spans two nodes in one piece.
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) out += text_of(child->content);
    }
    return out;
  }

  void add_urls(std::string_view property, std::string_view value,
                std::array<std::vector<std::uint32_t>, kSlots>& slot_ids, std::vector<std::uint32_t>& urls) const {
    for (const std::string_view name : url_names(value)) {
      const auto found = ids_.find(name);
      // Unknown names draw nothing and gradients add no elements, so neither becomes a node to
      // follow.
      if (found == ids_.end() || only_gradients(found->second)) continue;
      const std::uint32_t id = found->second;
      if (equals_folded(property, "fill")) {
        slot_ids[Fill].push_back(id);
      } else if (equals_folded(property, "stroke")) {
        slot_ids[Stroke].push_back(id);
      } else if (equals_folded(property, "marker-start")) {
        slot_ids[MarkerStart].push_back(id);
      } else if (equals_folded(property, "marker-mid")) {
        slot_ids[MarkerMid].push_back(id);
      } else if (equals_folded(property, "marker-end")) {
        slot_ids[MarkerEnd].push_back(id);
      } else if (equals_folded(property, "marker")) {
        // The shorthand sets all three markers, so its target is charged once for each.
        for (const Slot slot : {MarkerStart, MarkerMid, MarkerEnd}) slot_ids[slot].push_back(id);
      } else {
        // Whatever is not inherited, such as `clip-path`, is charged once to the element that
        // carries it.
        urls.push_back(id);
      }
    }
  }

  // Parents come before their children, so a parent's slots are known.
  void read_references(std::uint32_t at) {
    Element& element = elements_[at];
    const std::string_view name = name_of(at);
    if (name == "style") style_sheets_.push_back(at);
    std::array<std::vector<std::uint32_t>, kSlots> slot_ids;
    const bool follows_href = name != "a" && name != "linearGradient" && name != "radialGradient";
    for (const xmlAttr* a = element.node->properties; a != nullptr; a = a->next) {
      const std::string_view attribute = text_of(a->name);
      const std::string_view value = value_of(a);
      if (attribute == "d" || attribute == "points") {
        element.vertices = capped_sum(element.vertices, vertices_at_most(value));
      }
      if (attribute == "href") {
        // librsvg skips white space before the "#"; whatever stands before
        // it, the name is taken as one of this document's.
        const auto hash = value.find('#');
        if (!follows_href || hash == std::string_view::npos) continue;
        const auto found = ids_.find(trimmed(value.substr(hash + 1)));
        if (found != ids_.end()) element.hrefs.push_back(found->second);
      } else if (attribute == "style") {
        for (std::size_t begin = 0; begin <= value.size();) {
          // In "fill:url(#a);stroke:red" the first declaration ends at 12 and the second starts at
          // 13. That one has no semicolon, so `end` becomes the size, 23, and `begin` moves to 24,
          // which stops the loop.
          const auto end = std::min(value.find(';', begin), value.size());
          const std::string_view declaration = value.substr(begin, end - begin);
          const auto colon = declaration.find(':');
          if (colon != std::string_view::npos) {
            add_urls(trimmed(declaration.substr(0, colon)), declaration.substr(colon + 1), slot_ids, element.urls);
          }
          begin = end + 1;
        }
      } else {
        add_urls(attribute, value, slot_ids, element.urls);
      }
    }
    // A line has two ends but neither `d` nor `points`, so its vertices are added by hand.
    if (name == "line") element.vertices = capped_sum(element.vertices, 2);
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      if (!slot_ids[slot].empty()) {
        // The number is taken before the push, while the list's size is still the index the new
        // set will get.
        element.slots[slot] = slot_node(static_cast<std::uint32_t>(slot_sets_.size()));
        slot_sets_.push_back({std::move(slot_ids[slot])});
      } else if (element.parent != kNone) {
        // Sharing the parent's node means an inherited set is counted once however many elements
        // use it. A plain colour does not clear it, which can only raise the count.
        element.slots[slot] = elements_[element.parent].slots[slot];
      }
    }
  }

  bool painted(std::uint32_t at) const {
    static constexpr std::string_view kPainted[] = {"path",     "rect",  "circle", "ellipse",  "line", "polyline",
                                                    "polygon", "text", "tspan",  "textPath", "tref"};
    return std::find(std::begin(kPainted), std::end(kPainted), name_of(at)) != std::end(kPainted);
  }
  // A `<use>` paints nothing itself but hands its paints and markers to what it copies. Groups are
  // left out, as their descendants already hold the same sets.
  bool uses_slots(std::uint32_t at) const { return painted(at) || name_of(at) == "use"; }

  void dependencies(std::uint32_t at, std::vector<std::uint32_t>& out) const {
    // Whatever `count_node` reads for a node has to be listed here. A need left out might not be
    // counted yet, and its cost would be read as 0.
    if (at >= slot_node(0)) {
      for (const std::uint32_t id : slot_sets_[at - slot_node(0)].ids) out.push_back(id_node(id));
      return;
    }
    if (at >= id_node(0)) {
      out.insert(out.end(), id_members_[at - id_node(0)].begin(), id_members_[at - id_node(0)].end());
      return;
    }
    const Element& element = elements_[at];
    for (const xmlNode* child = element.node->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) out.push_back(index_of(child));
    }
    for (const std::uint32_t id : element.hrefs) out.push_back(id_node(id));
    for (const std::uint32_t id : element.urls) out.push_back(id_node(id));
    // The same test guards the slots in `count_node`; the two must stay in step.
    if (!uses_slots(at)) return;
    for (const std::uint32_t set : element.slots) {
      if (set != kNone) out.push_back(set);
    }
  }

  // Fills in the node's cost once what it needs is counted; returns the
  // elements it draws again through references.
  Expected<std::uint64_t, ImageError> count_node(std::uint32_t at) {
    if (at >= slot_node(0)) {
      // A set adds up its ids, because an attribute and a `style` declaration may both name one
      // for the same property. It returns 0, as the drawing is charged to the elements that use
      // the set.
      for (const std::uint32_t id : slot_sets_[at - slot_node(0)].ids) {
        const std::uint32_t target = id_node(id);
        cost_[at] = capped_sum(cost_[at], cost_[target]);
        kinds_[at] |= kinds_[target] | drawn_into(id);
      }
      return 0;
    }
    if (at >= id_node(0)) {
      const std::uint32_t id = at - id_node(0);
      for (const std::uint32_t member : id_members_[id]) {
        // Only one holder of a shared id is drawn, so the largest cost stands for all of them.
        cost_[at] = std::max(cost_[at], cost_[member]);
        vertices_[at] = std::max(vertices_[at], vertices_[member]);
        kinds_[at] |= kinds_[member];
      }
      return 0;
    }
    const Element& element = elements_[at];
    // The element itself counts as one, and its children's costs come on top.
    std::uint64_t cost = 1;
    std::uint64_t vertices = element.vertices;
    std::uint8_t content = 0;
    for (const xmlNode* child = element.node->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      cost = capped_sum(cost, cost_[index_of(child)]);
      vertices = capped_sum(vertices, vertices_[index_of(child)]);
      content |= kinds_[index_of(child)];
    }
    std::uint64_t copied = 0;
    std::uint64_t copied_vertices = 0;
    for (const std::uint32_t id : element.hrefs) {
      copied = std::max(copied, cost_[id_node(id)]);
      copied_vertices = std::max(copied_vertices, vertices_[id_node(id)]);
      content |= kinds_[id_node(id)];
    }
    const std::string_view name = name_of(at);
    // `content` covers children and `href` targets but not yet this element's own `url(...)`
    // references. A pattern holding a rectangle filled with another pattern is refused, while one
    // whose `href` names a pattern with plain content passes.
    if ((name == "pattern" && (content & PatternKind) != 0) || (name == "mask" && (content & MaskKind) != 0)) {
      return fail(refused("a " + std::string(name) + " drawn inside a " + std::string(name)));
    }
    std::uint8_t kinds = content;
    std::uint64_t drawn = copied;
    for (const std::uint32_t id : element.urls) {
      drawn = capped_sum(drawn, cost_[id_node(id)]);
      kinds |= kinds_[id_node(id)] | drawn_into(id);
    }
    if (uses_slots(at)) {
      const bool use = name == "use";
      for (std::size_t slot = 0; slot < kSlots; ++slot) {
        const std::uint32_t set = element.slots[slot];
        if (set == kNone) continue;
        kinds |= kinds_[set];
        const bool marker = slot >= MarkerStart;
        // A copy's elements take the paints and markers of its `<use>`.
        const std::uint64_t times = use ? (marker ? copied_vertices : copied) : (marker ? element.vertices : 1);
        // A path with 7 counted vertices and a marker costing 2 adds 14; a `<use>` copying 3
        // elements under a pattern costing 4 adds 12. Paint on an ordinary shape is charged once.
        drawn = capped_sum(drawn, capped_product(times, cost_[set]));
      }
    }
    // The cost covers everything below this element, but only `drawn` is returned: the children
    // have already reported their own copies, and returning the full cost would count them twice.
    cost_[at] = capped_sum(cost, drawn);
    // Copied vertices are passed up, so that a `<use>` of another `<use>` still multiplies its
    // markers by them.
    vertices_[at] = capped_sum(vertices, copied_vertices);
    kinds_[at] = kinds;
    return drawn;
  }

  std::vector<Element> elements_;
  // The keys are views into the parsed document, which is why it has to stay alive as long as the
  // graph.
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::vector<std::uint32_t>> id_members_;
  std::vector<SlotSet> slot_sets_;
  std::vector<std::uint32_t> style_sheets_;
  // These three are indexed by node number across elements, ids and slot sets, and are reset at
  // the start of `copies`.
  std::vector<std::uint64_t> cost_;
  std::vector<std::uint64_t> vertices_;
  std::vector<std::uint8_t> kinds_;
};

// `alpha` must not be 0. Half of it is added to round to nearest: channel 64 at alpha 128 gives
// (16320 + 64) / 128 = 128.
std::uint8_t unpremultiplied(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

Expected<void, ImageError> check_svg_text(std::string_view bytes) {
  // This also stops markup in UTF-16, where each ASCII character carries a zero byte.
  if (bytes.find('\0') != std::string_view::npos) return fail(refused("a NUL byte"));
  const std::string text = folded(bytes);
  const std::string_view encoding = declared_encoding(text);
  // The needles below are compared as ASCII bytes, so an encoding that could spell them in other
  // bytes is turned away. No declaration at all is accepted.
  if (!encoding.empty() && encoding != "utf-8" && encoding != "us-ascii" && encoding != "ascii") {
    return fail(refused("an encoding other than UTF-8"));
  }
  // The search runs over the folded text, so needles must be written in lower case. A match counts
  // wherever it stands, even in a comment or a title. Character references are refused because
  // they could spell the other needles differently, and because `value_of` expects plain text.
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
  // Callers may be on different threads, and libxml2 has to be initialised once before they use it
  // concurrently.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  // xmlReadMemory takes the length as an int, so a longer input would not survive the cast.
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
  auto copies = ReferenceGraph(root).copies();
  // Three outcomes are told apart: an error from the graph, an empty optional for a loop of
  // references, and otherwise the count.
  if (!copies) return fail(std::move(copies.error()));
  if (!*copies) return fail(refused("a reference that leads back to itself"));
  return **copies;
}

Expected<DecodedImage, ImageError> render_svg(std::string_view bytes, int box_width, int box_height,
                                              const ImageLimits& limits) {
  if (bytes.size() > limits.max_bytes) return fail(ImageError{ImageErrorCode::TooManyBytes, {}});
  if (auto checked = check_svg_text(bytes); !checked) return fail(std::move(checked.error()));
  const auto copies = count_svg_use_copies(bytes);
  if (!copies) return fail(copies.error());
  if (*copies > kMaxSvgUseCopies) {
    return fail(refused("more than " + std::to_string(kMaxSvgUseCopies) +
                        " elements copied by <use> or drawn through references"));
  }

  // GLib expects this to be null on entry. The first call leaves it so when it succeeds, which
  // lets the render call below use it again.
  GError* error = nullptr;
  // No base file: librsvg then loads no reference but data: addresses,
  // which the check above refused.
  const std::unique_ptr<RsvgHandle, GObjectUnref> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error));
  if (handle == nullptr) return fail(damaged_by(error));

  // `limits.max_side` must be at least 1, since std::clamp needs its lower bound not to exceed the
  // upper.
  const int box_w = std::clamp(box_width, 1, limits.max_side);
  const int box_h = std::clamp(box_height, 1, limits.max_side);
  const double aspect = aspect_of(handle.get());
  // `scale` is the height in pixels. In a 100 x 100 box an aspect of 2 gives min(50, 100) = 50, so
  // the image is 100 x 50. Very thin drawings would round to 0 and are held at 1 pixel.
  const double scale = std::min(box_w / aspect, static_cast<double>(box_h));
  const int width = std::clamp(static_cast<int>(std::lround(scale * aspect)), 1, box_w);
  const int height = std::clamp(static_cast<int>(std::lround(scale)), 1, box_h);
  // Each copy may touch every pixel, so the cost is taken as copies times area: 10 copies at 100 x
  // 50 make 50000. The count has already been capped and the sides clamped, which bounds the
  // factors.
  if (*copies * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxSvgCopyPixels) {
    return fail(ImageError{ImageErrorCode::TooComplex, std::to_string(*copies) + " elements copied by <use> at " +
                                                           std::to_string(width) + "x" + std::to_string(height)});
  }

  const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo reports a failed creation through the surface's status and does not return null.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return fail(ImageError{ImageErrorCode::NoMemory, cairo_status_to_string(cairo_surface_status(surface.get()))});
  }
  {
    // The inner scope destroys the context before the surface's pixels are read.
    const std::unique_ptr<cairo_t, ContextDestroy> context(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error) == FALSE) {
      return fail(damaged_by(error));
    }
  }
  // cairo requires a flush before its pixel memory is read directly.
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
  // cairo chooses the stride, so each source row is found through it, while the output is written
  // without gaps.
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::uint8_t* to = out.rgba.data();
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x, to += 4) {
      const std::uint32_t pixel = row[x];
      // Shifting the whole word gives the same channels on either byte order: 0x80400000 has alpha
      // 128 and red 64, and is written as 128, 0, 0, 128.
      const std::uint32_t alpha = pixel >> 24;
      // A fully transparent pixel has no colour to recover, and `unpremultiplied` would divide by
      // zero.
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
