/*
 * Reports what the vault product's online installer catalogue says for one platform. The source
 * addresses come from the built-in catalogue, agents are built from the source's options, and the
 * fetch through them gives a state that is written as one indented JSON object. Each step returns
 * its error text at once, so no partial report is produced.
 */
#include "native/cli/live_catalog_probe.h"

#include <variant>

#include "base/json.h"
#include "core/catalog.h"
#include "native/channels/fetch.h"
#include "native/channels/vault_catalog.h"
#include "native/cli/output.h"

namespace qo::cli {

namespace {

constexpr int kIndent = 2;

void write_installer(json::Writer& w, const feed::InstallerCatalogEntry& e) {
  w.begin_object();
  w.key("product").value(e.product);
  w.key("platform").value(e.platform);
  w.key("version").value(e.version);
  w.key("kind").value(e.kind);
  w.key("url").value(e.url);
  w.key("size");
  write_size_json(w, e.size);
  w.key("sha256").value(e.sha256);
  // The catalogue keeps publication times as Unix seconds.
  w.key("published");
  if (e.published) {
    w.value(*e.published);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace

// The search stops at the first product with the vault id. If its source is of another variant,
// both addresses stay empty.
LiveCatalogSource builtin_live_catalog_source() {
  LiveCatalogSource source;
  for (const core::RepositoryProduct& product : core::load_builtin_catalogue()) {
    if (product.id != feed::kVaultProductId) continue;
    if (const auto* catalog = std::get_if<core::DoruzozCatalog>(&product.source)) {
      source.index_url = catalog->index;
      source.catalog_url = catalog->catalog;
    }
    break;
  }
  return source;
}

Expected<std::string, std::string> run_live_catalog_probe(std::string_view platform,
                                                          const LiveCatalogSource& source) {
  auto agents = native::build_http_agents(source.agents);
  if (!agents) return fail(std::move(agents.error()));
  auto state = native::fetch_installer_catalog(native::agents_fetcher(*agents), source.index_url,
                                               source.catalog_url, platform);
  // Two layers are checked in order: a failed fetch carries an error text, while a successful one
  // may still be empty, meaning no release for this platform. Both must hold a value before
  // `**state` is read.
  if (!state) return fail(std::move(state.error()));
  if (!*state) return fail(std::string(kNoVaultReleaseText));
  const native::InstallerCatalogState& s = **state;

  json::Writer w(kIndent);
  w.begin_object();
  w.key("created").value(s.created);
  w.key("expires").value(s.expires);
  w.key("trust");
  write_trust_json(w, s.trust);
  w.key("signed_version").value(s.signed_update_version);
  w.key("installer");
  // Without an entry the key is still written, as null, and `installer_authenticated` is then
  // false whatever the catalogue's signature.
  if (s.entry) {
    write_installer(w, *s.entry);
  } else {
    w.null();
  }
  // Only a catalogue whose own signature verified authenticates its installer.
  w.key("installer_authenticated").value(s.entry.has_value() && s.catalog_signed);
  w.end_object();
  return w.take();
}

}  // namespace qo::cli
