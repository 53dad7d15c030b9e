// Release notes of channel entries, in English and Arabic: fetched once per
// product and entry address by up to six workers and kept for the rest of
// the process, so that a product's verdict can carry them.
#pragma once

#include <string>
#include <vector>

#include "native/net/http.h"
#include "native/channels/fetch.h"

namespace qo::native {

inline constexpr std::size_t kMaxNotesWorkers = 6;

// For every product whose manifests are settled, the notes of the entry the
// install choice takes now, unless already stored. Returns the ids of the
// products whose notes were newly stored, in request order (an id may repeat).
// Two runs never overlap.
std::vector<std::string> build_channel_catalog(const HttpAgents& agents);
std::vector<std::string> build_channel_catalog(const DocumentFetcher& fetch);

}  // namespace qo::native
