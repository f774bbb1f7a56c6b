#include "dcp_test_util.h"

#include <allegro5/allegro.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "app/velt_paths.h"
#include "camera/dcp.h"
#include "platform/platform.h"
#include "test_support.h"

const double dcp_test_matrix_d65[9] = {0.6461, -0.0907, -0.0882, -0.4300, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931};
const double dcp_test_matrix_a[9] = {0.7810, -0.2350, -0.0390, -0.3680, 1.1540, 0.2410, -0.0450, 0.1320, 0.7620};

static void put16(std::vector<uint8_t> &out, uint16_t v, bool be)
{
    if (be) {
        out.push_back((uint8_t)(v >> 8));
        out.push_back((uint8_t)v);
    } else {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    }
}

static void put32(std::vector<uint8_t> &out, uint32_t v, bool be)
{
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(be ? v >> (24 - 8 * i) : v >> (8 * i)));
}

static void put64(std::vector<uint8_t> &out, uint64_t v, bool be)
{
    for (int i = 0; i < 8; i++) out.push_back((uint8_t)(be ? v >> (56 - 8 * i) : v >> (8 * i)));
}

void DcpWriter::ascii(uint16_t tag, const std::string &text)
{
    remove(tag);
    Tag t{tag, 2, (uint32_t)text.size() + 1, std::vector<uint8_t>(text.begin(), text.end())};
    t.bytes.push_back(0);
    tags.push_back(t);
}

void DcpWriter::numbers(uint16_t tag, const std::vector<double> &values, uint16_t type)
{
    remove(tag);
    Tag t{tag, type, (uint32_t)values.size(), {}};
    for (double v : values) {
        if (type == 11) {
            float f = (float)v;
            uint32_t u;
            memcpy(&u, &f, 4);
            put32(t.bytes, u, big_endian);
        } else if (type == 12) {
            uint64_t u;
            memcpy(&u, &v, 8);
            put64(t.bytes, u, big_endian);
        } else if (type == 10) {
            put32(t.bytes, (uint32_t)(int32_t)std::lround(v * 10000), big_endian);
            put32(t.bytes, 10000, big_endian);
        } else if (type == 3) {
            put16(t.bytes, (uint16_t)v, big_endian);
        } else {
            put32(t.bytes, (uint32_t)v, big_endian);
        }
    }
    tags.push_back(t);
}

void DcpWriter::remove(uint16_t tag)
{
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const Tag &t) { return t.tag == tag; }), tags.end());
}

std::string DcpWriter::bytes() const
{
    std::vector<Tag> sorted = tags;
    std::sort(sorted.begin(), sorted.end(), [](const Tag &a, const Tag &b) { return a.tag < b.tag; });
    std::vector<uint8_t> out;
    out.push_back(big_endian ? 'M' : 'I');
    out.push_back(big_endian ? 'M' : 'I');
    put16(out, magic, big_endian);
    put32(out, 8, big_endian);
    uint32_t data_at = 8 + 2 + 12 * (uint32_t)sorted.size() + 4;
    std::vector<uint8_t> data;
    put16(out, (uint16_t)sorted.size(), big_endian);
    for (const Tag &t : sorted) {
        put16(out, t.tag, big_endian);
        put16(out, t.type, big_endian);
        put32(out, t.count, big_endian);
        if (t.bytes.size() <= 4) {
            std::vector<uint8_t> v = t.bytes;
            v.resize(4, 0);
            out.insert(out.end(), v.begin(), v.end());
        } else {
            if (data.size() % 2) data.push_back(0);
            put32(out, data_at + (uint32_t)data.size(), big_endian);
            data.insert(data.end(), t.bytes.begin(), t.bytes.end());
        }
    }
    put32(out, 0, big_endian);
    out.insert(out.end(), data.begin(), data.end());
    return std::string(out.begin(), out.end());
}

bool DcpWriter::write(const std::string &path) const
{
    return test_write_file(path, bytes());
}

DcpWriter DcpWriter::basic(const std::string &model, const std::string &profile_name)
{
    DcpWriter w;
    w.ascii(50708, model);
    w.numbers(50721, std::vector<double>(dcp_test_matrix_d65, dcp_test_matrix_d65 + 9));
    w.numbers(50778, {21}, 3);
    if (!profile_name.empty()) w.ascii(50936, profile_name);
    return w;
}

void DcpTest::SetUpTestSuite()
{
    al_set_app_name(VELT_APP_NAME);
    ASSERT_TRUE(al_init());
}

void DcpTest::SetUp()
{
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(test_home().c_str()), 0);
    /* every test starts from empty folders and a module that knows nothing
     * of the last test's profiles */
    dcp_shutdown();
    for (const std::string &folder : {user_dcp(), data_dcp(), other_dcp()}) std::filesystem::remove_all(folder);
    std::filesystem::create_directories(user_dcp());
    std::filesystem::create_directories(data_dcp());
    std::filesystem::create_directories(other_dcp());
    _platform_set_dcp_dirs(other_dcp().c_str());
    ASSERT_EQ(dcp_init(), 0);
}

void DcpTest::TearDown()
{
    dcp_shutdown();
    _platform_set_dcp_dirs(NULL);
    for (const std::string &folder : {user_dcp(), data_dcp(), other_dcp()}) std::filesystem::remove_all(folder);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
}

std::string DcpTest::user_dcp()
{
    return test_home() + "/.config/veltrano/dcp";
}

std::string DcpTest::data_dcp()
{
    return test_home() + "/data/dcp";
}

std::string DcpTest::other_dcp()
{
    return test_home() + "/other/dcpprofiles";
}
