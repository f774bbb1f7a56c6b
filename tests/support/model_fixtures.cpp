#include "model_fixtures.h"

#include <deque>

#include <gtest/gtest.h>

#include "model/model.h"
#include "q_sha256.h"
#include "test_support.h"

void use_fixture_models(const std::vector<std::pair<std::string, std::string>> &models)
{
    /* Texts and rows live as long as the program: a catalogue in force
     * points into them. */
    static std::deque<std::string> texts;
    static std::vector<MODEL_INFO> rows;
    _model_store_set_catalogue(NULL, 0);
    std::vector<MODEL_INFO> fresh;
    for (const auto &[id, fixture] : models) {
        const MODEL_INFO *real = model_store_find(id.c_str());
        EXPECT_NE(real, nullptr) << id;
        if (!real) continue;
        std::string bytes = test_read_file(std::string(VELT_TEST_DATA_DIR) + "/onnx/" + fixture);
        EXPECT_FALSE(bytes.empty()) << fixture;
        char path[4096];
        EXPECT_EQ(model_store_path(real->file, path, sizeof path), 0);
        EXPECT_TRUE(test_write_file(path, bytes)) << path;
        unsigned char digest[SHA256_DIGEST_SIZE];
        char hex[SHA256_HEX_SIZE];
        sha256_buffer(bytes.data(), bytes.size(), digest);
        sha256_hex(digest, hex);
        // A deque keeps its elements in place as it grows, so the digest pointers of earlier rows
        // stay valid.
        texts.emplace_back(hex);
        MODEL_INFO row = {};
        row.id = real->id;
        row.title = real->title;
        row.kind = real->kind;
        row.file = real->file;
        row.url = real->url;
        row.size = (int64_t)bytes.size();
        row.sha256 = texts.back().c_str();
        row.licence = real->licence;
        row.licence_url = real->licence_url;
        fresh.push_back(row);
    }
    rows = fresh;
    _model_store_set_catalogue(rows.data(), (int)rows.size());
}
