#!/bin/sh
# The catalog and the thumbnail cache against the sqlite3 shell (Debian
# package sqlite3) and find(1), whole process against whole process, with
# the same SQL on the same generated files; then bench_catalog's own
# in-process figures.
#
# Usage: bench/catalog_compare.sh BUILD_DIR
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real figures).
#
# Files: a catalog of 100,000 rows in 500 folders (folder 1 holds 20,000
# photographs named IMG_1.CR2 .. IMG_20000.CR2), a version-2 catalog of
# 100,000 rows with collection members, and 50,000 thumbnail entries.
#   query    the natural-order query of folder 1 with the row's 26 columns.
#            The shell has no NATSORT collation: it runs the same statement
#            with COLLATE BINARY, a cheaper order.
#   prune    folder 1 pruned by its 20,000 names bound as one JSON array
#            (the shell reads the same array with readfile()).
#   upgrade  version 2 to 6 on a fresh copy: the program's open against the
#            shell running the same statements.
#   thumbs   50,000 entries deleted by the cache's prune against
#            find -delete on a fresh fill.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR}
BENCH=$BUILD/bench/bench_catalog
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing: apt-get install sqlite3" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BENCH" --make-catalog "$TMP/lib"
"$BENCH" --make-v2 "$TMP/v2.db"
DB=$TMP/lib/catalog.db

SELECT="SELECT f.id, f.folder_id, d.path, f.name, f.size, f.mtime, f.rating, f.label, f.flag,
 f.indexed, f.make, f.model, f.lens, f.iso, f.aperture, f.shutter, f.focal, f.width, f.height,
 f.captured, f.title, f.caption, f.keywords, f.version, f.stack_id, f.captured_ms FROM files f
 JOIN folders d ON d.id=f.folder_id WHERE 1=1 AND f.folder_id=1
 ORDER BY f.name COLLATE BINARY, f.version;"
PRUNE="DELETE FROM files WHERE folder_id=1 AND name NOT IN
 (SELECT value FROM json_each(readfile('$TMP/lib/keep.json')));"

cat > "$TMP/create.sql" <<'EOF'
CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS files(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE, name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0, flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0, make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL, width INTEGER, height INTEGER, captured INTEGER, title TEXT, caption TEXT, keywords TEXT, version INTEGER NOT NULL DEFAULT 0, stack_id INTEGER NOT NULL DEFAULT 0, place TEXT, captured_ms INTEGER NOT NULL DEFAULT 0, UNIQUE(folder_id, name, version));
CREATE TABLE IF NOT EXISTS collections(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, smart INTEGER NOT NULL DEFAULT 0, rule TEXT);
CREATE TABLE IF NOT EXISTS collection_files(collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE, file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, PRIMARY KEY(collection_id, file_id));
CREATE INDEX IF NOT EXISTS collection_files_file ON collection_files(file_id);
CREATE INDEX IF NOT EXISTS files_folder ON files(folder_id);
CREATE INDEX IF NOT EXISTS files_rating ON files(rating);
CREATE INDEX IF NOT EXISTS files_label ON files(label);
CREATE INDEX IF NOT EXISTS files_flag ON files(flag);
CREATE INDEX IF NOT EXISTS files_model ON files(model);
CREATE INDEX IF NOT EXISTS files_iso ON files(iso);
CREATE INDEX IF NOT EXISTS files_captured ON files(captured);
EOF
{
    echo "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
    cat "$TMP/create.sql"
    cat <<'EOF'
ALTER TABLE files ADD COLUMN title TEXT;
ALTER TABLE files ADD COLUMN caption TEXT;
ALTER TABLE files ADD COLUMN keywords TEXT;
ALTER TABLE files ADD COLUMN stack_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE files ADD COLUMN place TEXT;
ALTER TABLE files ADD COLUMN captured_ms INTEGER NOT NULL DEFAULT 0;
PRAGMA foreign_key_check;
PRAGMA foreign_keys=OFF;
BEGIN;
CREATE TABLE files_v3(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE, name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0, flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0, make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL, width INTEGER, height INTEGER, captured INTEGER, title TEXT, caption TEXT, keywords TEXT, version INTEGER NOT NULL DEFAULT 0, UNIQUE(folder_id, name, version));
INSERT INTO files_v3(id, folder_id, name, size, mtime, rating, label, flag, indexed, make, model, lens, iso, aperture, shutter, focal, width, height, captured, title, caption, keywords) SELECT id, folder_id, name, size, mtime, rating, label, flag, indexed, make, model, lens, iso, aperture, shutter, focal, width, height, captured, title, caption, keywords FROM files;
DROP TABLE files;
ALTER TABLE files_v3 RENAME TO files;
PRAGMA foreign_key_check;
COMMIT;
PRAGMA foreign_keys=ON;
EOF
    cat "$TMP/create.sql"
    cat <<'EOF'
ALTER TABLE files ADD COLUMN stack_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE files ADD COLUMN place TEXT;
ALTER TABLE files ADD COLUMN captured_ms INTEGER NOT NULL DEFAULT 0;
UPDATE files SET indexed=0;
CREATE INDEX IF NOT EXISTS files_stack ON files(stack_id);
UPDATE files SET stack_id=id WHERE stack_id=0 AND id IN (SELECT stack_id FROM files WHERE stack_id!=0 AND stack_id!=id);
UPDATE files SET stack_id=0 WHERE stack_id!=0 AND stack_id NOT IN (SELECT id FROM files);
UPDATE files SET stack_id=(SELECT t.stack_id FROM files t WHERE t.id=files.stack_id) WHERE stack_id!=0 AND stack_id IN (SELECT id FROM files WHERE stack_id!=0 AND stack_id!=id);
PRAGMA user_version=6;
PRAGMA wal_checkpoint(TRUNCATE);
EOF
} > "$TMP/upgrade.sql"
FRESH="rm -f $TMP/work.db $TMP/work.db-wal $TMP/work.db-shm; cp $TMP/v2.db $TMP/work.db"

echo "== natural-order folder query, 20,000 of 100,000 rows =="
hyperfine -N -w 2 -r 15 "$BENCH --query $DB" "sqlite3 $DB \"$SELECT\""
echo "== prune of 20,000 names =="
hyperfine -N -w 2 -r 15 "$BENCH --prune $DB" "sqlite3 $DB \"$PRUNE\""
echo "== upgrade of 100,000 rows from version 2 =="
hyperfine -r 5 -p "$FRESH" "$BENCH --open $TMP/work.db" "sqlite3 $TMP/work.db < $TMP/upgrade.sql"
echo "== 50,000 thumbnail entries deleted =="
hyperfine -r 3 -p "rm -rf $TMP/thumbs; $BENCH --fill $TMP/thumbs" \
    "$BENCH --prune-thumbs $TMP/thumbs" "find $TMP/thumbs -type f -delete"

echo "== bench_catalog in process =="
"$BENCH" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep '^BM_'
bench_machine end
