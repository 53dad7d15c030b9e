// The revision an install, update or rollback is putting in place, named in
// the product's rollback folder before its new tree takes the installed
// tree's place. The record is saved by the caller only after the operation
// returns, and the history and the marker follow the tree, so a kill after the
// trees were exchanged leaves a tree that none of them names. The next holder
// of the operation lock, whatever it is about to do, settles it before anyone
// reads the record: when the tree is still the one the intent names, the
// history, the marker, the desktop entry and "installed.json" are made to name
// it too. Only per-user trees are named; a system package has no tree to
// check.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "native/install/records.h"

namespace qo::native::install {

class OperationLock;

// The intent file in the product's rollback folder.
inline constexpr std::string_view kRevisionIntentName = "revision-intent.json";

struct RevisionIntent {
  enum class Operation { Install, Rollback };

  Operation operation = Operation::Install;
  // What the history's `current` becomes: its record is the one the
  // operation returns for "installed.json".
  SavedArtifact revision;
  // "<device>:<inode>" of the new tree, which keeps its identity through the
  // rename or exchange that puts it in place.
  std::string tree;
  // Written by the settling: the operation that wrote it was finished by the
  // lock holder that settled it, and the next one drops it.
  bool settled = false;

  friend bool operator==(const RevisionIntent&, const RevisionIntent&) = default;
};

// The identity text of the folder at `tree` (a link is not followed).
std::optional<std::string> tree_identity(const std::filesystem::path& tree);

// Replaces the product's intent through the atomic writer (0600, flushed).
Expected<void, std::string> write_revision_intent(std::string_view product_id, const std::filesystem::path& data,
                                                  const RevisionIntent& intent);

// The product's intent, when there is one that reads.
std::optional<RevisionIntent> read_revision_intent(std::string_view product_id, const std::filesystem::path& data);

// Drops the intents that are not settled of the products whose records in
// `records`, just saved to <data>/"installed.json", name their revision: the
// operation that wrote them has ended. Creates no folder.
void spend_saved_revisions(const std::filesystem::path& data, const Manifest& records);

// For every product with an intent in <data>/rollback: drops an intent that
// is settled, whose record was saved, or whose tree is not in place (the
// operation was killed before its exchange, so nothing changed); otherwise
// records the tree's revision in the history, the marker, the desktop entry
// and "installed.json" and marks the intent settled. Failures are logged and
// leave the intent for the next holder.
void settle_interrupted_revisions(const OperationLock& held, const std::filesystem::path& data);

}  // namespace qo::native::install
