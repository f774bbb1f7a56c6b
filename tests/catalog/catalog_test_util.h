/* Helpers of the catalog tests: running outside programs (the sqlite3
 * command-line shell above all) with an argument vector, file digests, and
 * the proof every schema test ends with: the shell's integrity and
 * foreign-key checks, schema and row counts. */
#ifndef CATALOG_TEST_UTIL_H
#define CATALOG_TEST_UTIL_H

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "q_sha256.h"
#include "test_support.h"

/* Runs argv[0] (found on PATH) without a shell; stdout (and stderr when
 * merge is set) comes back, the exit status in *status (-1 when it could
 * not run). */
inline std::string run_program(const std::vector<std::string> &argv, int *status = nullptr,
                               bool merge = false)
{
    if (status) *status = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    const int pid = test_spawn(argv, -1, fds[1], merge ? fds[1] : -1);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, (size_t)n);
    close(fds[0]);
    const int code = pid < 0 ? 127 : test_wait_exit(pid);
    if (status) *status = code;
    return out;
}

/* The sqlite3 shell's answer to one or more statements (or dot commands),
 * each given as its own argument; trailing line feeds removed. */
inline std::string sql_batch(const std::string &db, const std::vector<std::string> &commands)
{
    std::vector<std::string> argv = {"sqlite3", "-batch", db};
    argv.insert(argv.end(), commands.begin(), commands.end());
    int status = 0;
    std::string out = run_program(argv, &status, true);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
inline std::string sql(const std::string &db, const std::string &command)
{
    return sql_batch(db, std::vector<std::string>{command});
}

/* SHA-256 of a file as hex, "" when it cannot be read. */
inline std::string file_digest(const std::string &path)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    if (sha256_file(path.c_str(), digest) != 0) return "";
    char hex[SHA256_HEX_SIZE];
    sha256_hex(digest, hex);
    return hex;
}

/* The shell's proof of a closed catalog file: integrity "ok", no broken
 * foreign key, the whole schema of version 11 (the tables' clauses, the
 * tables of moves under way, of rows kept for the trash, of what back ups
 * left and of one-off work done, and every index), and the given row
 * counts of files, folders, collections and collection_files. */
inline void expect_sound_catalog(const std::string &db, int files, int folders, int collections,
                                 int members)
{
    EXPECT_EQ(sql(db, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(sql(db, "PRAGMA foreign_key_check;"), "");
    EXPECT_EQ(sql(db, "PRAGMA user_version;"), "11");
    std::string schema = sql(db, ".schema");
    for (const char *index : {"collection_files_file", "files_folder", "files_rating", "files_label",
                              "files_flag", "files_model", "files_iso", "files_captured", "files_stack",
                              "moves_source_folder", "moves_destination_folder"})
        EXPECT_NE(schema.find(std::string("CREATE INDEX ") + index + " ON "), std::string::npos)
            << index << " missing from\n" << schema;
    EXPECT_NE(schema.find("UNIQUE(folder_id, name, version)"), std::string::npos) << schema;
    EXPECT_EQ(sql(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('moves');"),
              "source destination source_folder destination_folder started");
    EXPECT_EQ(sql(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('trashed_files');"),
              "id folder name size mtime rating label flag indexed make model lens iso aperture shutter focal "
              "width height captured title caption keywords version stack_id place captured_ms collections "
              "trash_path trashed");
    EXPECT_EQ(sql(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('backed_up');"), "path sha256");
    EXPECT_EQ(sql(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('settled');"), "name");
    EXPECT_EQ(sql(db, "SELECT group_concat(name, ' ') FROM pragma_table_info('files');"),
              "id folder_id name size mtime rating label flag indexed make model lens iso aperture "
              "shutter focal width height captured title caption keywords version stack_id place "
              "captured_ms");
    EXPECT_EQ(sql(db, "SELECT (SELECT count(*) FROM files) || ' ' || (SELECT count(*) FROM folders) || "
                      "' ' || (SELECT count(*) FROM collections) || ' ' || (SELECT count(*) FROM "
                      "collection_files);"),
              std::to_string(files) + " " + std::to_string(folders) + " " +
                  std::to_string(collections) + " " + std::to_string(members));
}

#endif
