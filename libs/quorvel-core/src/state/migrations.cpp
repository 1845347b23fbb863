// The schema of the journal in its six versions. A file at version v has run migrations 1 to v,
// each once; the texts never change once released, since files in the field depend on them.

#include <string_view>

#include "quorvel/core/state/store.h"

namespace quorvel::core::state {

namespace {

// SQLite acts on the REFERENCES and ON DELETE clauses only while the connection has foreign keys
// switched on. With them on, deleting a scan takes its measurements and assessments with it, and
// deleting an operation takes its events. An operation's result_json stays NULL until a status
// change brings a result.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE scans (
  id INTEGER PRIMARY KEY,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  status TEXT NOT NULL,
  scope_json TEXT NOT NULL
);
CREATE TABLE measurements (
  id INTEGER PRIMARY KEY,
  scan_id INTEGER NOT NULL REFERENCES scans(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  allocated_bytes INTEGER NOT NULL,
  logical_bytes INTEGER NOT NULL,
  externally_linked_bytes INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  report_json TEXT NOT NULL,
  measured_at INTEGER NOT NULL
);
CREATE INDEX measurements_path ON measurements(path, measured_at);
CREATE TABLE assessments (
  id INTEGER PRIMARY KEY,
  scan_id INTEGER REFERENCES scans(id) ON DELETE CASCADE,
  target TEXT NOT NULL,
  operation TEXT NOT NULL,
  risk TEXT NOT NULL,
  reasons_json TEXT NOT NULL,
  evidence_at INTEGER NOT NULL
);
CREATE TABLE protections (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  mode TEXT NOT NULL,
  source TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE operations (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  plan_json TEXT NOT NULL,
  result_json TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE operation_events (
  id INTEGER PRIMARY KEY,
  operation_id INTEGER NOT NULL REFERENCES operations(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  step TEXT NOT NULL,
  detail_json TEXT NOT NULL
);
)sql";

// The new column is nullable, so operations from before this version simply have no batch. The
// reference has no ON DELETE clause: with foreign keys on, a batch can't be deleted while
// operations still name it.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE batches (
  id INTEGER PRIMARY KEY,
  created_at INTEGER NOT NULL
);
ALTER TABLE operations ADD COLUMN batch_id INTEGER REFERENCES batches(id);
)sql";

// The index on snapshot_id serves both reading one snapshot's items and the cascade, which would
// otherwise scan the whole item table for each snapshot deleted.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE snapshots (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  scope_json TEXT NOT NULL,
  free_bytes INTEGER
);
CREATE INDEX snapshots_at ON snapshots(at);
CREATE TABLE snapshot_items (
  snapshot_id INTEGER NOT NULL REFERENCES snapshots(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  kind TEXT NOT NULL,
  agent TEXT,
  project TEXT,
  bytes INTEGER NOT NULL
);
CREATE INDEX snapshot_items_snapshot ON snapshot_items(snapshot_id);
)sql";

// SQLite adds a NOT NULL column to an existing table only with a default that isn't NULL; batches
// already there get that default as their source. A NULL acknowledged_at means not acknowledged
// yet.
constexpr std::string_view kMigration4 = R"sql(
ALTER TABLE batches ADD COLUMN source TEXT NOT NULL DEFAULT 'manual';
ALTER TABLE batches ADD COLUMN acknowledged_at INTEGER;
)sql";

constexpr std::string_view kMigration5 = R"sql(
ALTER TABLE batches ADD COLUMN space_json TEXT;
)sql";

// The path is the primary key, so a plain second insert for the same file fails; storing new data
// for it takes a replace or an update.
constexpr std::string_view kMigration6 = R"sql(
CREATE TABLE usage_files (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  data TEXT NOT NULL
);
)sql";

}  // namespace

// A number outside 1 to 6 gives an empty text, not an error. A new migration needs its case here
// as well as its constant, or it reads as empty.
std::string_view migration(int n) {
  switch (n) {
    case 1: return kMigration1;
    case 2: return kMigration2;
    case 3: return kMigration3;
    case 4: return kMigration4;
    case 5: return kMigration5;
    case 6: return kMigration6;
    default: return {};
  }
}

}  // namespace quorvel::core::state
