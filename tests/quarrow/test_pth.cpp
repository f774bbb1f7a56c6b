/*
 * Checks that q_pth_load turns PyTorch checkpoints into named float tensors and refuses malformed
 * ones whole, and that the pickle machine pk_run keeps its operand and stack rules. Small helpers
 * emit pickle opcodes as strings and nest: integers and texts make up storages, storages make up
 * tensors, and tensors fill dictionaries. write_checkpoint then packs a pickle and its raw storage
 * bytes into a stored ZIP archive under the test home. Fixture files cover element types, views
 * and nesting, while the built archives cover limits, shapes, offsets and names. Values from
 * pk_run are read before pk_free is called on their machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>
#include <zlib.h>

#include "q_pickle.h"
#include "q_pth.h"
#include "q_zip.h"
#include "test_support.h"

/* The fixtures in tests/data/pth/ are written by tests/data/gen_pth.py; the
 * tensors and values of main_checkpoint() there are restated below. Other
 * cases are built here: hand-written pickles in stored ZIP archives. */

namespace {

const std::string PTH_DIR = std::string(VELT_TEST_DATA_DIR) + "/pth/";

// ---- building pickles and archives ----

std::string le(uint64_t v, int n)
{
    std::string s;
    // Low byte first, the order that ZIP fields and these pickle operands use: le(258, 2) gives
    // the bytes 02 01. Bits beyond n bytes are dropped.
    for (int i = 0; i < n; i++) s += (char)((v >> (8 * i)) & 0xff);
    return s;
}

// X is BINUNICODE: a 4-byte length in bytes, then the text without a terminator. For "a" that is
// X, 01 00 00 00, a.
std::string text(const std::string &s)
{
    return "X" + le(s.size(), 4) + s;
}

// Always spends the full 8 bytes, so no opcode has to be chosen by size and negative values pass
// in two's complement: -1 becomes eight FF bytes.
std::string integer(int64_t v)
{
    return "\x8a\x08" + le((uint64_t)v, 8); /* LONG1 of 8 bytes */
}

// The ( pushes a mark and t gathers what lies above it into one tuple, so the same code serves
// every number of dimensions. An empty list gives an empty tuple.
std::string int_tuple(const std::vector<int64_t> &values)
{
    std::string s = "(";
    for (int64_t v : values) s += integer(v);
    return s + "t";
}

// Builds the persistent id of a storage: a tuple of "storage", the class, the key, "cpu" and the
// count, which Q (BINPERSID) then resolves. The key names the archive member holding the bytes.
// The count is in elements, not bytes, and nothing here ties it to the real data, so a case can
// make the two disagree.
std::string storage(const std::string &cls, const std::string &key, int64_t count)
{
    return "(" + text("storage") + "ctorch\n" + cls + "\n" + text(key) + text("cpu") + integer(count) +
           "tQ";
}

// c pushes the function, the tuple holds its arguments and R (REDUCE) applies one to the other.
// storage_ops may be any opcodes that leave one storage on the stack. The offset and strides count
// elements, and \x89 adds a False after them.
std::string tensor(const std::string &storage_ops, int64_t offset, const std::vector<int64_t> &size,
                   const std::vector<int64_t> &stride)
{
    return "ctorch._utils\n_rebuild_tensor_v2\n(" + storage_ops + integer(offset) + int_tuple(size) +
           int_tuple(stride) + "\x89tR";
}

/* A protocol 2 pickle of one dictionary. */
std::string dict_pickle(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    // 80 02 is the protocol header, } an empty dictionary and ( a mark. The closing u stores all
    // pairs above the mark at once, and the full stop ends the pickle with the dictionary on top.
    std::string s = "\x80\x02}(";
    for (const auto &[key, value] : pairs) s += text(key) + value;
    return s + "u.";
}

// Copies the bit pattern with memcpy and lets le fix the byte order, so the bytes do not depend on
// the host. 1.0f becomes 00 00 80 3F.
std::string floats(const std::vector<float> &values)
{
    std::string s;
    for (float f : values) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        s += le(bits, 4);
    }
    return s;
}

/* A stored (uncompressed) ZIP archive of the members, as PyTorch writes. */
std::string stored_zip(const std::vector<std::pair<std::string, std::string>> &members)
{
    // out collects each local header with its data; central collects the directory, which has to
    // follow all members.
    std::string out, central;
    for (const auto &[name, data] : members) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)data.data(), (uInt)data.size());
        // These 24 bytes are the same in the local header and the directory entry: flags, method 0
        // for stored, time, date, checksum, both sizes, and the lengths of name and extra field.
        // The two sizes agree because nothing is compressed.
        std::string fields = le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(crc, 4) +
                             le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2);
        // The entry records where its local header starts, which is out.size() at this moment. It
        // must be built before out grows, or the offset would point behind the member.
        central += le(0x02014b50u, 4) + le(20, 2) + le(20, 2) + fields + le(0, 2) + le(0, 2) +
                   le(0, 2) + le(0, 4) + le(out.size(), 4) + name;
        out += le(0x04034b50u, 4) + le(20, 2) + fields + name + data;
    }
    // Gives the member count twice, for this disk and in total, then the directory's size and its
    // start. The directory begins where the members end, hence out.size(). The counts have 2
    // bytes, so an archive here can hold at most 65535 members.
    std::string end = le(0x06054b50u, 4) + le(0, 2) + le(0, 2) + le(members.size(), 2) +
                      le(members.size(), 2) + le(central.size(), 4) + le(out.size(), 4) + le(0, 2);
    return out + central + end;
}

// The folder inside the archive is ckpt whatever the file is called. Each storage is a pair of key
// and raw bytes, and the key must match the one given to storage() for a tensor to find its data.
std::string write_checkpoint(const std::string &name, const std::string &pickle,
                             const std::vector<std::pair<std::string, std::string>> &storages)
{
    std::vector<std::pair<std::string, std::string>> members = {{"ckpt/data.pkl", pickle}};
    for (const auto &[key, bytes] : storages) members.push_back({"ckpt/data/" + key, bytes});
    std::string path = test_home() + "/" + name + ".pth";
    EXPECT_TRUE(test_write_file(path, stored_zip(members)));
    return path;
}

// A missing tensor gives a single -999 instead of a crash, so the comparison in the test fails
// with readable values.
std::vector<float> values_of(const Q_PTH_TENSOR *t)
{
    return t ? std::vector<float>(t->data, t->data + t->count) : std::vector<float>{-999};
}

// A missing tensor gives {-1}, which differs from the empty shape of a tensor without dimensions.
std::vector<int64_t> shape_of(const Q_PTH_TENSOR *t)
{
    return t ? std::vector<int64_t>(t->shape, t->shape + t->dims) : std::vector<int64_t>{-1};
}

/* Runs a hand-written pickle; the top value's kind, or -1 on failure. */
int run_kind(const std::string &pickle)
{
    PK_MACHINE m;
    PK_VALUE *top = pk_run(&m, (const unsigned char *)pickle.data(), pickle.size());
    if (!top) return -1;
    // Copied out first, since top is not to be used once pk_free has run on its machine.
    int kind = top->kind;
    pk_free(&m);
    return kind;
}

// Holds the expectations that both protocol fixtures share. A failed ASSERT returns from this
// helper only, so the caller goes on to its next file, and the trace says which file a failure
// belongs to.
void expect_main_checkpoint(const std::string &path)
{
    SCOPED_TRACE(path);
    Q_PTH *pth = q_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    std::vector<std::string> names;
    // Collected in the order of the tensors array, so the comparison fixes that order as well as
    // the names.
    for (uint64_t i = 0; i < pth->count; i++) names.push_back(pth->tensors[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "state_dict.backbone.0.0.weight", "state_dict.backbone.0.0.bias",
                         "state_dict.head.bf", "state_dict.view.T", "state_dict.view.slice",
                         "state_dict.shared", "state_dict.f64", "state_dict.scalar", "state_dict.zero",
                         "nested.inner.w.x"}));

    Q_PTH_TENSOR *w = q_pth_find(pth, "state_dict.backbone.0.0.weight");
    EXPECT_EQ(shape_of(w), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(values_of(w), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f}));
    // The shape entry behind the last dimension must read 0 and not hold a leftover value.
    EXPECT_EQ(w->shape[2], 0);

    /* float16: 1.0, the smallest subnormal, negative zero, infinity. */
    Q_PTH_TENSOR *half = q_pth_find(pth, "state_dict.backbone.0.0.bias");
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->data[0], 1.0f);
    EXPECT_EQ(half->data[1], std::ldexp(1.0f, -24));
    EXPECT_EQ(half->data[2], 0.0f);
    // Negative zero compares equal to 0.0f, so the line above cannot see a lost sign.
    EXPECT_TRUE(std::signbit(half->data[2]));
    EXPECT_TRUE(std::isinf(half->data[3]) && half->data[3] > 0);

    Q_PTH_TENSOR *bf = q_pth_find(pth, "state_dict.head.bf");
    EXPECT_EQ(shape_of(bf), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(values_of(bf), (std::vector<float>{1.5f, -2.0f, 3.140625f, 0.0078125f}));

    /* Views come out in row-major order of their own shape. */
    Q_PTH_TENSOR *t = q_pth_find(pth, "state_dict.view.T");
    EXPECT_EQ(shape_of(t), (std::vector<int64_t>{3, 2}));
    // Row r and column c hold r + 3c, the values 0 to 5 of a 2 by 3 matrix read across its
    // columns. A reader that ignored the strides would give 0, 1, 2, 3, 4, 5.
    EXPECT_EQ(values_of(t), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(values_of(q_pth_find(pth, "state_dict.view.slice")), (std::vector<float>{12, 14, 16, 18}));
    EXPECT_EQ(values_of(q_pth_find(pth, "state_dict.shared")), (std::vector<float>{0.5f, 1.0f, 1.5f}));

    Q_PTH_TENSOR *f64 = q_pth_find(pth, "state_dict.f64");
    ASSERT_NE(f64, nullptr);
    // The expected value is the double 1/3 rounded to float, because data holds floats whatever
    // the stored type was.
    EXPECT_EQ(f64->data[0], (float)(1.0 / 3.0));
    EXPECT_TRUE(std::isinf(f64->data[1]));

    Q_PTH_TENSOR *scalar = q_pth_find(pth, "state_dict.scalar");
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->dims, 0);
    // No dimensions still means one element, as the product of no sizes is 1; a size of 0, as in
    // the tensor below, makes the count 0.
    EXPECT_EQ(scalar->count, 1u);
    EXPECT_EQ(scalar->data[0], 42.0f);

    Q_PTH_TENSOR *zero = q_pth_find(pth, "state_dict.zero");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(shape_of(zero), (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(zero->count, 0u);
    // data is non-null even with nothing to read, so a null pointer does not stand for an empty
    // tensor.
    EXPECT_NE(zero->data, nullptr);

    EXPECT_EQ(values_of(q_pth_find(pth, "nested.inner.w.x")), (std::vector<float>{7, 42}));
    // A lookup needs the full name in its exact case; the name of an enclosing dictionary finds
    // nothing.
    EXPECT_EQ(q_pth_find(pth, "State_dict.scalar"), nullptr);
    EXPECT_EQ(q_pth_find(pth, "state_dict"), nullptr);
    q_pth_free(&pth);
    EXPECT_EQ(pth, nullptr);
}

} // namespace

// ---- checkpoints written with Python's pickle ----

TEST(Pth, ReadsProtocol2And4CheckpointsAlike)
{
    for (int protocol : {2, 4}) {
        std::string path = PTH_DIR + "main_p" + std::to_string(protocol) + ".pth";
        unsigned char *pickle = NULL;
        uint64_t size = 0;
        ASSERT_EQ(q_zip_read(path.c_str(), ("main_p" + std::to_string(protocol) + "/data.pkl").c_str(),
                             1 << 20, &pickle, &size),
                  0);
        // Looks at the pickle header itself, 80 and then the protocol number. Without this both
        // rounds could read the same protocol and the comparison would prove nothing.
        EXPECT_EQ(pickle[0], 0x80);
        EXPECT_EQ(pickle[1], protocol);
        free(pickle);
        expect_main_checkpoint(path);
    }
}

TEST(Pth, RootsOtherThanADictionary)
{
    Q_PTH *pth = q_pth_load((PTH_DIR + "bare.pth").c_str());
    ASSERT_NE(pth, nullptr);
    ASSERT_EQ(pth->count, 1u);
    EXPECT_STREQ(pth->tensors[0].name, "");
    EXPECT_EQ(values_of(q_pth_find(pth, "")), (std::vector<float>{1, 2}));
    q_pth_free(&pth);

    for (const char *name : {"list.pth", "empty_dict.pth"}) {
        // A checkpoint without named tensors is a successful load with a count of 0; null is kept
        // for a refusal.
        pth = q_pth_load((PTH_DIR + name).c_str());
        ASSERT_NE(pth, nullptr) << name;
        EXPECT_EQ(pth->count, 0u);
        q_pth_free(&pth);
    }
    // pth is already null after the loop's last free, so this checks a second free through the
    // same variable, and the next line a null argument.
    q_pth_free(&pth);
    q_pth_free(NULL);
    EXPECT_EQ(q_pth_load(NULL), nullptr);
    EXPECT_EQ(q_pth_find(NULL, "x"), nullptr);
}

TEST(Pth, RefusedCheckpointsGiveNoPartialResult)
{
    LogCapture log;
    std::string path = PTH_DIR + "int64.pth";
    EXPECT_EQ(q_pth_load(path.c_str()), nullptr);
    EXPECT_TRUE(log.has_message("pth: w has storage of type torch LongStorage, not read"));

    Q_PTH *deep = q_pth_load((PTH_DIR + "deep32.pth").c_str());
    ASSERT_NE(deep, nullptr);
    std::string name;
    // Builds the dotted path k1.k2 and so on up to k32, with the dot only from the second key on.
    // The tensor must carry this whole path as its name.
    for (int i = 1; i <= 32; i++) name += (i > 1 ? ".k" : "k") + std::to_string(i);
    ASSERT_EQ(deep->count, 1u);
    EXPECT_EQ(std::string(deep->tensors[0].name), name);
    EXPECT_EQ(values_of(&deep->tensors[0]), (std::vector<float>{3}));
    q_pth_free(&deep);
    // One level more than the file above, which loads: 32 levels of keys are accepted and 33 are
    // refused.
    EXPECT_EQ(q_pth_load((PTH_DIR + "deep33.pth").c_str()), nullptr);

    Q_PTH *ok = q_pth_load((PTH_DIR + "offset_ok.pth").c_str());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(values_of(q_pth_find(ok, "t")), (std::vector<float>{5}));
    q_pth_free(&ok);
    EXPECT_EQ(q_pth_load((PTH_DIR + "offset_bad.pth").c_str()), nullptr);

    std::string not_zip = test_home() + "/plain.pth";
    test_write_file(not_zip, "not an archive at all");
    EXPECT_EQ(q_pth_load(not_zip.c_str()), nullptr);
    EXPECT_TRUE(log.has_message("pth: " + not_zip + " is not a checkpoint this reads (no data.pkl)"));

    /* The sample archive's data.pkl is text, not a pickle. */
    std::string sample = std::string(VELT_TEST_DATA_DIR) + "/zip/sample.zip";
    EXPECT_EQ(q_pth_load(sample.c_str()), nullptr);
    // 0x70 is the letter p, the first byte of the text, so the run stops at position 0 before any
    // value is made.
    EXPECT_TRUE(log.has_message("pth: pickle opcode 0x70 at 0 is not read"));
    EXPECT_TRUE(log.has_message("pth: the pickle in " + sample + " could not be read"));

    std::string empty = write_checkpoint("empty_pickle", "", {});
    EXPECT_EQ(q_pth_load(empty.c_str()), nullptr);
    EXPECT_TRUE(log.has_message("pth: the pickle in " + empty + " could not be read"));
}

// ---- a load's limits ----

TEST(Pth, SharedDictionariesAndTensorsAreRefusedBeforeAnythingIsRead)
{
    /* 31 levels of dictionaries sharing their children through the memo:
     * about 4^31 paths in 911 bytes */
    std::string hostile = std::string(VELT_TEST_DATA_DIR) + "/hostile/checkpoint-shared-dicts.pth";
    {
        // The block limits this capture to the one load, apart from the captures opened for the
        // later cases.
        LogCapture log;
        EXPECT_EQ(q_pth_load(hostile.c_str()), nullptr);
        EXPECT_TRUE(log.has_message("pth: " + hostile + " holds more than 1048576 named values, not read"))
            << log.text();
    }

    /* one memoised tensor under many keys: each key is a tensor of its own */
    const std::string one = tensor(storage("FloatStorage", "0", 1), 0, {1}, {1});
    // The first key carries the tensor itself, and q\x01 stores it in memo slot 1; each further
    // key only adds h\x01 to fetch it again. Thus shared(3, t) holds k0, k1 and k2 with one tensor
    // value, and 65537 keys still make a small pickle.
    auto shared = [&](int keys, const std::string &t) {
        std::string pickle = "\x80\x02}(" + text("k0") + t + "q\x01";
        for (int i = 1; i < keys; i++) pickle += text("k" + std::to_string(i)) + "h\x01";
        return pickle + "u.";
    };
    Q_PTH *three = q_pth_load(write_checkpoint("three_shared", shared(3, one), {{"0", floats({2.5f})}}).c_str());
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->count, 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(values_of(&three->tensors[i]), (std::vector<float>{2.5f})) << i;
    q_pth_free(&three);

    struct Case {
        const char *what;
        std::string pickle;
        std::string message; /* after "pth: <path> " */
    } cases[] = {
        {"65537 tensors", shared(65537, one), "holds more than 65536 tensors, not read"},
        /* three views of 2^29 elements on a storage that is not even there */
        {"2^30 elements and more",
         shared(3, tensor(storage("FloatStorage", "0", 1 << 29), 0, {1 << 29}, {1})),
         "holds more than 1073741824 elements in all, not read"},
    };
    // 65537 is one tensor over the limit. Three views of 2^29 elements make 1610612736, above
    // 2^30, while any one of them alone would stay below. The archive's storage has just 4 bytes,
    // so a message about the total shows that the total is checked before the data.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_checkpoint("limits", c.pickle, {{"0", floats({2.5f})}});
        LogCapture log;
        EXPECT_EQ(q_pth_load(path.c_str()), nullptr);
        EXPECT_TRUE(log.has_message("pth: " + path + " " + c.message)) << log.text();
    }
}

// ---- shapes, strides and offsets checked before reading ----

TEST(Pth, ShapesStridesAndOffsetsAreCheckedBeforeAnythingIsRead)
{
    const std::string six = floats({0, 1, 2, 3, 4, 5});
    const std::string fs = storage("FloatStorage", "0", 6);
    // Positions count elements: offset plus the sum of (size - 1) * stride must stay below the
    // storage's count. The transposed case ends at 2 * 1 + 1 * 3 = 5 and fits 6 elements; offset 5
    // with size 2 ends at 6 and does not. The zero strides of the count cases keep their last
    // position at 0, so the element count alone has to refuse them. Sizes of 2^40 and 2^40
    // multiply to 2^80, which would wrap to 0 in 64 bits, and 2 * 2^62 is one more than a signed
    // 64-bit integer holds.
    struct {
        const char *what;
        std::string value;
        // May hold fewer bytes than the pickle claims: the first 20 bytes of six are 5 floats
        // where the storage declares 6.
        std::string data; /* the storage member's bytes */
        bool loads;
    } cases[] = {
        {"contiguous", tensor(fs, 0, {2, 3}, {3, 1}), six, true},
        {"transposed", tensor(fs, 0, {3, 2}, {1, 3}), six, true},
        {"broadcast by stride 0", tensor(fs, 0, {4}, {0}), six, true},
        {"offset at the last element", tensor(fs, 5, {1}, {1}), six, true},
        {"one past the end", tensor(fs, 5, {2}, {1}), six, false},
        {"negative offset", tensor(fs, -1, {1}, {1}), six, false},
        {"negative stride", tensor(fs, 0, {2}, {-1}), six, false},
        {"negative size", tensor(fs, 0, {-2}, {1}), six, false},
        {"sizes and strides differ in number", tensor(fs, 0, {2, 3}, {3}), six, false},
        {"nine dimensions", tensor(fs, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}), six, false},
        {"element count past the cap", tensor(fs, 0, {1LL << 31}, {0}), six, false},
        {"element count overflowing", tensor(fs, 0, {1LL << 40, 1LL << 40}, {0, 0}), six, false},
        {"last position overflowing", tensor(fs, 0, {3}, {1LL << 62}), six, false},
        {"storage shorter than its count", tensor(fs, 0, {6}, {1}), six.substr(0, 20), false},
        {"storage count far past the bytes", tensor(storage("FloatStorage", "0", 1LL << 40), 0, {1}, {1}), six, false},
        {"negative storage count", tensor(storage("FloatStorage", "0", -6), 0, {1}, {1}), six, false},
        {"a size that is not an integer", "ctorch._utils\n_rebuild_tensor_v2\n(" + fs + integer(0) + "(" + text("2") + "t" + int_tuple({1}) + "tR", six, false},
    };
    // Each case is a whole archive with a single key t, so a refusal can come only from that
    // tensor or its storage.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = write_checkpoint("shape", dict_pickle({{"t", c.value}}), {{"0", c.data}});
        Q_PTH *pth = q_pth_load(path.c_str());
        EXPECT_EQ(pth != nullptr, c.loads);
        q_pth_free(&pth);
    }

    /* The opaque value of a rebuild call with a text for its offset is skipped. */
    std::string opaque = "ctorch._utils\n_rebuild_tensor_v2\n(" + fs + text("0") + int_tuple({1}) + int_tuple({1}) + "tR";
    // Unlike a text among the sizes, which fails the load above, a text as the offset leaves a
    // value that is no tensor, and the load succeeds without it.
    std::string path = write_checkpoint("opaque", dict_pickle({{"t", opaque}}), {{"0", six}});
    Q_PTH *pth = q_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    EXPECT_EQ(pth->count, 0u);
    q_pth_free(&pth);

    // Loads the stride 0 case again for its values: all four positions fall on element 0, so 0 is
    // repeated four times.
    path = write_checkpoint("broadcast", dict_pickle({{"t", cases[2].value}}), {{"0", six}});
    pth = q_pth_load(path.c_str());
    EXPECT_EQ(values_of(q_pth_find(pth, "t")), (std::vector<float>{0, 0, 0, 0}));
    q_pth_free(&pth);
}

TEST(Pth, NamesKeysAndSharedStorages)
{
    const std::string six = floats({0, 1, 2, 3, 4, 5});
    /* A storage value memoised once and fetched again is one value. */
    std::string shared = "\x80\x02}(" + text("a") +
                         "ctorch._utils\n_rebuild_tensor_v2\n(" + storage("FloatStorage", "0", 6) +
                         "q\x07" + integer(0) + int_tuple({2}) + int_tuple({1}) + "tR" + text("b") +
                         "ctorch._utils\n_rebuild_tensor_v2\n(h\x07" + integer(4) + int_tuple({2}) +
                         int_tuple({1}) + "tR" + integer(5) + tensor(storage("HalfStorage", "9", 1), 0, {1}, {1}) +
                         text("count") + "K\x01" + "u.";
    // Memo slot 7 holds the storage fetched for b. From the same six floats a takes two at offset
    // 0, giving 0 and 1, and b takes two at offset 4, giving 4 and 5. The tensor under the integer
    // key names storage 9, which has no member in the archive, so the load succeeds only if that
    // tensor is skipped without being read.
    std::string path = write_checkpoint("shared", shared, {{"0", six}});
    Q_PTH *pth = q_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    ASSERT_EQ(pth->count, 2u); /* the integer key is skipped with its value; the int is no tensor */
    EXPECT_EQ(values_of(q_pth_find(pth, "a")), (std::vector<float>{0, 1}));
    EXPECT_EQ(values_of(q_pth_find(pth, "b")), (std::vector<float>{4, 5}));
    q_pth_free(&pth);

    /* A tensor whose name reaches 1024 characters fails the load. */
    std::string long_key(1023, 'k');
    // 1023 characters is the longest name that loads.
    path = write_checkpoint("longname", dict_pickle({{long_key, tensor(storage("FloatStorage", "0", 6), 0, {1}, {1})}}),
                            {{"0", six}});
    pth = q_pth_load(path.c_str());
    ASSERT_NE(pth, nullptr);
    q_pth_free(&pth);
    // The name is x, a dot and 1022 letters, 1024 characters in all, so the joined path is
    // measured and not the single key. The first u fills the inner dictionary and the second the
    // outer one.
    std::string nested = "\x80\x02}(" + text("x") + "}(" + text(std::string(1022, 'k')) +
                         tensor(storage("FloatStorage", "0", 6), 0, {1}, {1}) + "uu.";
    path = write_checkpoint("toolong", nested, {{"0", six}});
    EXPECT_EQ(q_pth_load(path.c_str()), nullptr);
}

// ---- the pickle machine itself ----

TEST(Pickle, OperandsAndStackRules)
{
    // Literals are split where a letter or digit after an escape would be read as part of it:
    // "\x02c" is one hex escape, "\x02" "c" two characters. Pickles with zero bytes inside are
    // given a length, as a std::string made from a plain literal ends at the first zero.
    struct {
        const char *what;
        std::string pickle;
        // For a successful run this also fixes what is left on top. In the POP_MARK case the
        // values 2 and 3 go together with their mark, and the integer 1 below them remains.
        int kind; /* of the top value at STOP, -1 for a failed run */
    } cases[] = {
        {"LONG1 FF 7F", std::string("\x80\x02\x8a\x02\xff\x7f.", 7), PK_INT},
        {"LONG1 length 9", std::string("\x80\x02\x8a\x09", 4) + std::string(9, '\0') + ".", -1},
        {"GLOBAL without its second newline", "\x80\x02" "ccollections\nOrderedDict.", -1},
        {"SETITEMS on an opaque value", "\x80\x02" "cmy.module\nThing\n)R(K\x01K\x02u.", PK_OPAQUE},
        {"SETITEM on an opaque value", "\x80\x02" "cmy.module\nThing\n)RK\x01K\x02s.", -1},
        {"SETITEMS with an odd count", "\x80\x02}(K\x01u.", -1},
        {"SETITEMS on a list", "\x80\x02](K\x01K\x02u.", -1},
        {"DICT", "\x80\x02(K\x01K\x02" "d.", PK_DICT},
        {"DICT with an odd count", "\x80\x02(K\x01" "d.", -1},
        {"BINGET of a slot never set", "\x80\x02]q\x01h\x02.", -1},
        {"LONG_BINGET past the memo", std::string("\x80\x02]q\x01j\xff\xff\xff\x00.", 10), -1},
        {"LONG_BINPUT past the limit", std::string("\x80\x02]r\x00\x09\x3d\x00.", 9), -1},
        {"BINPERSID of 4 items", "\x80\x02(" + text("storage") + "ctorch\nFloatStorage\n" + text("0") + "K\x01tQ.", -1},
        {"BINPERSID of 5 items", "\x80\x02(" + text("storage") + "ctorch\nFloatStorage\n" + text("0") + text("cpu") + "K\x01tQ.", PK_STORAGE},
        {"an unknown opcode", "\x80\x02I1\n.", -1},
        {"no STOP at the end", "\x80\x02K\x01", -1},
        {"STOP on a mark", "\x80\x02(.", -1},
        {"STOP on an empty stack", "\x80\x02.", -1},
        {"POP on an empty stack", "\x80\x02" "0K\x01.", -1},
        {"POP_MARK without a mark", "\x80\x02K\x01" "1.", -1},
        {"POP_MARK", "\x80\x02K\x01(K\x02K\x03" "1.", PK_INT},
        {"APPEND to a list", "\x80\x02]K\x01" "a.", PK_LIST},
        {"APPEND to a dict", "\x80\x02}K\x01" "a.", -1},
        {"APPENDS", "\x80\x02](K\x01K\x02" "e.", PK_LIST},
        {"TUPLE3 over a mark", "\x80\x02K\x01(K\x02\x87.", -1},
        {"REDUCE of a non-tuple", "\x80\x02" "cos\nsystem\n" + text("ls") + "R.", -1},
        {"a function it does not know is not called", "\x80\x02" "cos\nsystem\n(" + text("touch /tmp/velt-pwned") + "tR.", PK_OPAQUE},
        {"NEWOBJ", "\x80\x02" "cbuiltins\nobject\n)\x81.", PK_OPAQUE},
        {"STACK_GLOBAL of a non-text", "\x80\x04K\x01\x8c\x01x\x93.", -1},
        {"BINUNICODE8 longer than the pickle", "\x80\x04\x8d" + le(1ULL << 62, 8) + "abc.", -1},
        {"BINBYTES longer than the pickle", "\x80\x02" "B" + le(100, 4) + "abc.", -1},
        {"BINFLOAT cut short", "\x80\x02G\x3f\xf0.", -1},
        {"FRAME", "\x80\x04\x95" + le(3, 8) + "K\x05.", PK_INT},
        {"BUILD", "\x80\x02}K\x01" "b.", PK_DICT},
    };
    // A run that fails gives -1 whatever the reason, so c.what is printed to tell which rule was
    // broken.
    for (const auto &c : cases) EXPECT_EQ(run_kind(c.pickle), c.kind) << c.what;

    LogCapture log;
    EXPECT_EQ(run_kind("\x80\x02I1\n."), -1);
    // 0x49 is the letter I. Position 2 counts from the start of the pickle, behind the two bytes
    // of the protocol header.
    EXPECT_TRUE(log.has_message("pth: pickle opcode 0x49 at 2 is not read"));
}

TEST(Pickle, ValuesAndSharing)
{
    // One machine serves all the runs below; each successful run is followed by pk_free before the
    // next begins.
    PK_MACHINE m;
    // One tuple holds a value of each operand form. The pieces with zero bytes are given explicit
    // lengths so that they are not cut short.
    std::string p = std::string("\x80\x02(") + std::string("\x8a\x02\xff\x7f", 4) +
                    std::string("\x8a\x01\xff", 3) + std::string("\x8a\x00", 2) +
                    std::string("J\xfe\xff\xff\xff", 5) + std::string("M\xff\xff", 3) +
                    std::string("G\x3f\xf8\x00\x00\x00\x00\x00\x00", 9) + "\x88\x89N" + text("abc") +
                    "C\x02xyt.";
    PK_VALUE *top = pk_run(&m, (const unsigned char *)p.data(), p.size());
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->kind, PK_TUPLE);
    ASSERT_EQ(top->count, 11u);
    // LONG1 is little-endian and signed: FF 7F is 32767, a lone FF is -1 and no bytes at all is 0.
    // J is a signed 4-byte integer, so FE FF FF FF is -2, but M is unsigned, so FF FF is 65535.
    int64_t ints[] = {32767, -1, 0, -2, 65535};
    for (int i = 0; i < 5; i++) EXPECT_EQ(top->items[i]->integer, ints[i]) << i;
    // The 8 bytes of BINFLOAT are big-endian, the reverse of the integers before it: 3F F8 and six
    // zeros is 1.5.
    EXPECT_EQ(top->items[5]->number, 1.5);
    // True and False are read through the integer field, as 1 and 0.
    EXPECT_EQ(top->items[6]->integer, 1);
    EXPECT_EQ(top->items[7]->integer, 0);
    EXPECT_EQ(top->items[8]->kind, PK_NONE);
    EXPECT_STREQ(top->items[9]->text, "abc");
    EXPECT_EQ(top->items[9]->kind, PK_TEXT);
    EXPECT_EQ(top->items[10]->kind, PK_BYTES);
    // For a bytes value the integer field holds the length, here the 2 bytes of xy.
    EXPECT_EQ(top->items[10]->integer, 2);
    pk_free(&m);

    /* BINGET pushes the very value memoised, not a copy. */
    std::string twice = "\x80\x02]q\x01h\x01\x86.";
    top = pk_run(&m, (const unsigned char *)twice.data(), twice.size());
    ASSERT_NE(top, nullptr);
    // Compares the pointers, not the contents; two equal empty lists would not pass.
    EXPECT_EQ(top->items[0], top->items[1]);
    pk_free(&m);

    /* An OrderedDict followed by BUILD stays an empty dict. */
    std::string od = "\x80\x02" "ccollections\nOrderedDict\n)R}(" + text("k") + "K\x01u" "b.";
    // R on OrderedDict with no arguments makes the dictionary. BUILD then takes the {k: 1} above
    // it as state and drops it, hence the count of 0.
    top = pk_run(&m, (const unsigned char *)od.data(), od.size());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->kind, PK_DICT);
    EXPECT_EQ(top->count, 0u);
    pk_free(&m);

    /* Protocol 4: STACK_GLOBAL and MEMOIZE. */
    std::string p4 = "\x80\x04\x95" + le(40, 8) + "\x8c\x0b" "collections\x94\x8c\x0bOrderedDict\x94\x93\x94)R\x94h\x02.";
    // MEMOIZE (94) gives out slots in order: 0 is the module text, 1 the class text, 2 the global
    // made from both and 3 the dictionary. h\x02 therefore puts the global on top, and its text
    // joins module and name with a space.
    top = pk_run(&m, (const unsigned char *)p4.data(), p4.size());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->kind, PK_GLOBAL);
    EXPECT_STREQ(top->text, "collections OrderedDict");
    pk_free(&m);

    /* A rebuild whose offset is a text is opaque. */
    std::string bad = "\x80\x02" "ctorch._utils\n_rebuild_tensor_v2\n(" + storage("FloatStorage", "0", 1) +
                      text("0") + int_tuple({1}) + int_tuple({1}) + "tR.";
    EXPECT_EQ(run_kind(bad), PK_OPAQUE);
    std::string param = "\x80\x02" "ctorch._utils\n_rebuild_parameter\n(" +
                        tensor(storage("DoubleStorage", "0", 1), 0, {1}, {1}) + "\x88tR.";
    // _rebuild_parameter wraps a finished tensor, and its result must be a plain tensor, so
    // parameters and tensors look the same to a caller.
    top = pk_run(&m, (const unsigned char *)param.data(), param.size());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->kind, PK_TENSOR);
    // items[0] of a tensor value is its storage, which carries the element size and type name that
    // belong to the storage class.
    EXPECT_EQ(top->items[0]->element_size, 8);
    EXPECT_STREQ(top->items[0]->type_name, "float64");
    pk_free(&m);
}

TEST(Pickle, TheStackStopsGrowingAtItsLimit)
{
    /* One value fetched from the memo again and again: the stack holds at
     * most 2097152 entries and no new values are made. */
    auto pickle_of = [](size_t gets) {
        std::string p = "\x80\x02K\x01q\x00";
        for (size_t i = 0; i < gets; i++) p += "h\x00";
        return p + ".";
    };
    EXPECT_EQ(run_kind(pickle_of(2097151)), PK_INT);
    EXPECT_EQ(run_kind(pickle_of(2097152)), -1);
}
