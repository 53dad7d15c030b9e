// Everything the launcher downloads from a channel or a repository, and its
// checks: errors, signatures, addresses, channel indexes, manifests and
// repositories.
#pragma once

#include "qo-launcher-feed/artifact_kind.h"
#include "qo-launcher-feed/candidates.h"
#include "qo-launcher-feed/channel_address.h"
#include "qo-launcher-feed/channel_entry.h"
#include "qo-launcher-feed/channel_index.h"
#include "qo-launcher-feed/feed_error.h"
#include "qo-launcher-feed/feed_platform.h"
#include "qo-launcher-feed/manifest.h"
#include "qo-launcher-feed/repositories.h"
#include "qo-launcher-feed/requirements.h"
#include "qo-launcher-feed/signature.h"
#include "qo-launcher-feed/signature_trust.h"
#include "qo-launcher-feed/url.h"
#include "qo-launcher-feed/vault_catalog.h"
#include "qo-launcher-feed/wire_index.h"
