/*
 * Exercises the versions and snapshots stored beside the main edit in one sidecar, through the
 * public calls and, where the layout matters, the file's own bytes. A test builds up state on a
 * photo name of its own, by hand-written JSON or by calls, so its steps depend on their order.
 * Versions are addressed by an id that survives the deletion of others, with 0 standing for the
 * main edit; snapshots are addressed by position, which shifts when an earlier one goes. Two
 * helpers turn the array-filling calls into vectors, so that a whole list is compared at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sidecar_test_util.h"

namespace {

// The call returns how many ids it put in the array. Room for 64 is twice the 32 versions that can
// be added, so the lists compared here are not cut short.
std::vector<int> version_ids(const std::string &photo)
{
    int ids[64];
    int n = sidecar_version_ids(photo.c_str(), ids, 64);
    return std::vector<int>(ids, ids + n);
}

// Each row is a NUL-terminated name, and building a string from a row stops at its NUL, so
// leftover bytes of the uninitialised array never reach the comparison.
std::vector<std::string> snapshot_names(const std::string &photo)
{
    char names[64][SIDECAR_NAME_SIZE];
    int n = sidecar_snapshot_names(photo.c_str(), names, 64);
    return std::vector<std::string>(names, names + n);
}

} // namespace

// ---- versions ----

TEST(SidecarVersions, IdsAscendingAndDuplicateNaming)
{
    std::string photo = fresh_photo("ids");
    // Only elements with a numeric id of at least 1 count as versions: 0 belongs to the main edit,
    // and the negative id, the string id and the bare 7 are passed over. The id 1.8 is truncated
    // to 1, not rounded to 2.
    ASSERT_TRUE(test_write_file(sidecar_file(photo),
                                "{\"velt_sidecar\":1,\"edit\":{},\"versions\":["
                                "{\"id\":3,\"name\":\"three\",\"edit\":{\"exposure\":3}},"
                                "{\"id\":0,\"name\":\"zero\",\"edit\":{}},"
                                "{\"id\":-2,\"name\":\"neg\",\"edit\":{}},"
                                "{\"id\":\"5\",\"name\":\"string\",\"edit\":{}},"
                                "7,"
                                "{\"id\":1.8,\"name\":\"one\",\"edit\":{\"exposure\":1}}]}"));
    EXPECT_EQ(version_ids(photo), (std::vector<int>{1, 3}));
    // Without an array the call returns the total, which lets a caller size one first.
    EXPECT_EQ(sidecar_version_ids(photo.c_str(), NULL, 0), 2);
    int one[1];
    // With an array too short the result is the number that fitted, 1, not the total of 2, so a
    // full array does not prove that there are no more ids.
    EXPECT_EQ(sidecar_version_ids(photo.c_str(), one, 1), 1);
    EXPECT_EQ(one[0], 3); /* the first counted in file order */

    auto e = new_edit();
    char name[SIDECAR_NAME_SIZE];
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 1, e.get(), name, sizeof name), 0);
    EXPECT_STREQ(name, "one");
    EXPECT_EQ(e->exposure, 1.0f);
    /* the skipped elements cannot be reached */
    EXPECT_EQ(sidecar_version_read(photo.c_str(), 5, e.get(), name, sizeof name), SIDECAR_ERR_MISSING);
    // Name and edit still held version 1's values before the failed read; a miss has to clear
    // both, so that no caller carries on with the previous version's data.
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(edit_params_is_default(e.get()));
    EXPECT_EQ(sidecar_version_delete(photo.c_str(), 5), SIDECAR_ERR_MISSING);
    EXPECT_EQ(sidecar_version_write(photo.c_str(), 5, e.get()), SIDECAR_ERR_MISSING);

    // The new id is one past the highest, 3 + 1 = 4; the gap at 2 is not filled. The default name
    // is made from that id.
    EXPECT_EQ(sidecar_version_duplicate(photo.c_str(), 3, NULL), 4);
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 4, e.get(), name, sizeof name), 0);
    EXPECT_STREQ(name, "Copy 4");
    EXPECT_EQ(e->exposure, 3.0f);
    EXPECT_EQ(version_ids(photo), (std::vector<int>{1, 3, 4}));
    /* a name cut to the buffer given */
    char small[3];
    // Three bytes hold two characters and the terminating NUL.
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 4, e.get(), small, sizeof small), 0);
    EXPECT_STREQ(small, "Co");
    EXPECT_EQ(sidecar_version_duplicate(photo.c_str(), 9, NULL), -1);
}

TEST(SidecarVersions, DuplicateWithoutSidecar)
{
    std::string photo = fresh_photo("dup0");
    HookCounter hook;
    hook.install();
    // Id 0 can be duplicated even with no file, as the main edit then counts as the default one.
    // An empty name gets the default name, just as NULL does.
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, ""), 1);
    // Comparing the bytes pins the key order, the tabs and the missing final newline. Default
    // edits are stored as empty objects.
    EXPECT_EQ(test_read_file(sidecar_file(photo)),
              "{\n"
              "\t\"velt_sidecar\":\t1,\n"
              "\t\"edit\":\t{\n"
              "\t},\n"
              "\t\"versions\":\t[{\n"
              "\t\t\t\"id\":\t1,\n"
              "\t\t\t\"name\":\t\"Copy 1\",\n"
              "\t\t\t\"edit\":\t{\n"
              "\t\t\t}\n"
              "\t\t}]\n"
              "}");
    EXPECT_EQ(hook.calls.load(), 1);
    /* a version of a photograph without a sidecar does not exist */
    std::string other = fresh_photo("dup_none");
    EXPECT_EQ(sidecar_version_duplicate(other.c_str(), 1, NULL), -1);
    EXPECT_FALSE(test_exists(sidecar_file(other)));
    EXPECT_EQ(sidecar_version_duplicate(NULL, 0, NULL), -1);
    EXPECT_EQ(sidecar_version_duplicate(photo.c_str(), -1, NULL), -1);
}

TEST(SidecarVersions, WriteReadAndMainEdit)
{
    std::string photo = fresh_photo("vwrite");
    ASSERT_EQ(sidecar_write_edit(photo.c_str(), new_edit(1).get()), 0);
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, "Black and white"), 1);
    auto e = new_edit();
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 1, e.get(), NULL, 0), 0);
    EXPECT_EQ(e->exposure, 1.0f);

    /* a version's edit is stored sanitised */
    auto wild = new_edit(40);
    // Already within range, so it must come back unchanged while the exposure of 40 is clamped to
    // 5.
    wild->saturation = -100;
    ASSERT_EQ(sidecar_version_write(photo.c_str(), 1, wild.get()), 0);
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 1, e.get(), NULL, 0), 0);
    EXPECT_EQ(e->exposure, 5.0f);
    EXPECT_EQ(e->saturation, -100.0f);
    /* the main edit is id 0 and unchanged */
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 0, e.get(), NULL, 0), 0);
    EXPECT_EQ(e->exposure, 1.0f);
    ASSERT_EQ(sidecar_version_write(photo.c_str(), 0, new_edit(2).get()), 0);
    ASSERT_EQ(sidecar_read_edit(photo.c_str(), e.get()), 0);
    EXPECT_EQ(e->exposure, 2.0f);
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 1, e.get(), NULL, 0), 0);
    EXPECT_EQ(e->exposure, 5.0f);

    EXPECT_EQ(sidecar_version_read(photo.c_str(), -1, e.get(), NULL, 0), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_version_read(photo.c_str(), 1, NULL, NULL, 0), SIDECAR_ERR_ARGUMENT);
    EXPECT_EQ(sidecar_version_write(photo.c_str(), -1, e.get()), SIDECAR_ERR_ARGUMENT);
    // Id 0 can be read and written but not deleted, so this is a bad argument and not a missing
    // version.
    EXPECT_EQ(sidecar_version_delete(photo.c_str(), 0), SIDECAR_ERR_ARGUMENT);
    std::string none = fresh_photo("vwrite_none");
    EXPECT_EQ(sidecar_version_write(none.c_str(), 1, e.get()), SIDECAR_ERR_MISSING);
    EXPECT_EQ(sidecar_version_read(none.c_str(), 1, e.get(), NULL, 0), SIDECAR_ERR_MISSING);
    EXPECT_FALSE(test_exists(sidecar_file(none)));
}

TEST(SidecarVersions, DeletingTheLastVersionRemovesAnEmptySidecar)
{
    std::string photo = fresh_photo("vdelete");
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, NULL), 1);
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, NULL), 2);
    // Installed after the two duplicates, so that only the deletions are counted.
    HookCounter hook;
    hook.install();
    ASSERT_EQ(sidecar_version_delete(photo.c_str(), 1), 0);
    EXPECT_EQ(version_ids(photo), std::vector<int>{2});
    EXPECT_EQ(hook.calls.load(), 2); /* the deletion and the rewrite */
    // With the last version gone only a default edit and no metadata remain, so the file itself
    // goes.
    ASSERT_EQ(sidecar_version_delete(photo.c_str(), 2), 0);
    EXPECT_FALSE(test_exists(sidecar_file(photo)));
    EXPECT_EQ(hook.calls.load(), 4);
    EXPECT_EQ(sidecar_version_delete(photo.c_str(), 2), SIDECAR_ERR_MISSING);

    /* with metadata the sidecar stays, without a "versions" member */
    ASSERT_EQ(sidecar_write_all(photo.c_str(), new_edit().get(), new_meta("kept").get()), 0);
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, NULL), 1);
    ASSERT_EQ(sidecar_version_delete(photo.c_str(), 1), 0);
    EXPECT_EQ(json_keys(test_read_file(sidecar_file(photo))),
              (std::vector<std::string>{"velt_sidecar", "edit", "metadata"}));
}

TEST(SidecarVersions, ThirtyThirdIsRefused)
{
    std::string photo = fresh_photo("v33");
    for (int i = 1; i <= SIDECAR_MAX_VERSIONS; i++) ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, NULL), i);
    std::string before = test_read_file(sidecar_file(photo));
    EXPECT_EQ(sidecar_version_duplicate(photo.c_str(), 0, NULL), -1);
    EXPECT_EQ(test_read_file(sidecar_file(photo)), before);
    // The literal 32 pins the value of the limit, which the loop above takes from the constant.
    EXPECT_EQ(sidecar_version_ids(photo.c_str(), NULL, 0), 32);
}

TEST(SidecarVersions, LongNamesAreCutOnACharacterBoundary)
{
    std::string photo = fresh_photo("vname");
    /* 46 ASCII bytes, then "é" (2 bytes) would end at byte 48: it goes whole */
    std::string name = std::string(46, 'a') + "\xC3\xA9" + "tail";
    // The name keeps at most 47 bytes. Here 46 + 2 = 48 is one too many, and keeping half of the
    // "é" would leave invalid UTF-8, so both its bytes are dropped.
    ASSERT_EQ(sidecar_version_duplicate(photo.c_str(), 0, name.c_str()), 1);
    char back[SIDECAR_NAME_SIZE];
    auto e = new_edit();
    ASSERT_EQ(sidecar_version_read(photo.c_str(), 1, e.get(), back, sizeof back), 0);
    EXPECT_EQ(std::string(back), std::string(46, 'a'));
    std::string exact = std::string(45, 'b') + "\xC3\xA9" + "tail"; /* é ends at byte 47 */
    ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), exact.c_str(), e.get()), 0);
    EXPECT_EQ(snapshot_names(photo), std::vector<std::string>{std::string(45, 'b') + "\xC3\xA9"});
}

// ---- snapshots ----

TEST(SidecarSnapshots, AddNameReadDelete)
{
    std::string photo = fresh_photo("snap");
    HookCounter hook;
    hook.install();
    // The result is the new snapshot's index, from 0, while default names count from 1. The named
    // "Warm" takes up a number too, so the third becomes "Snapshot 3".
    ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), NULL, new_edit(1).get()), 0);
    ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), "Warm", new_edit(2).get()), 1);
    ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), "", new_edit(99).get()), 2);
    EXPECT_EQ(hook.calls.load(), 3);
    EXPECT_EQ(snapshot_names(photo), (std::vector<std::string>{"Snapshot 1", "Warm", "Snapshot 3"}));
    auto e = new_edit();
    ASSERT_EQ(sidecar_snapshot_read(photo.c_str(), 2, e.get()), 0);
    EXPECT_EQ(e->exposure, 5.0f); /* stored sanitised */
    EXPECT_EQ(sidecar_snapshot_read(photo.c_str(), 3, e.get()), SIDECAR_ERR_MISSING);
    EXPECT_TRUE(edit_params_is_default(e.get()));
    EXPECT_EQ(sidecar_snapshot_read(photo.c_str(), -1, e.get()), SIDECAR_ERR_ARGUMENT);

    ASSERT_EQ(sidecar_snapshot_delete(photo.c_str(), 1), 0);
    // Names are stored when the snapshot is added and are not renumbered after a deletion.
    EXPECT_EQ(snapshot_names(photo), (std::vector<std::string>{"Snapshot 1", "Snapshot 3"}));
    // The former index 2 has moved down to 1; its exposure of 5 shows that the edit moved along
    // with the name.
    ASSERT_EQ(sidecar_snapshot_read(photo.c_str(), 1, e.get()), 0);
    EXPECT_EQ(e->exposure, 5.0f);
    EXPECT_EQ(sidecar_snapshot_delete(photo.c_str(), 2), SIDECAR_ERR_MISSING);
    ASSERT_EQ(sidecar_snapshot_delete(photo.c_str(), 0), 0);
    // Index 0 again: the first deletion moved the remaining snapshot there.
    ASSERT_EQ(sidecar_snapshot_delete(photo.c_str(), 0), 0);
    /* nothing left: the rewrite removed the file */
    EXPECT_FALSE(test_exists(sidecar_file(photo)));
    EXPECT_EQ(sidecar_snapshot_delete(photo.c_str(), 0), SIDECAR_ERR_MISSING);
    EXPECT_EQ(sidecar_snapshot_names(photo.c_str(), NULL, 0), 0);
}

TEST(SidecarSnapshots, ThirtyThirdIsRefused)
{
    std::string photo = fresh_photo("snap33");
    for (int i = 0; i < SIDECAR_MAX_SNAPSHOTS; i++) ASSERT_EQ(sidecar_snapshot_add(photo.c_str(), NULL, new_edit().get()), i);
    std::string before = test_read_file(sidecar_file(photo));
    EXPECT_EQ(sidecar_snapshot_add(photo.c_str(), NULL, new_edit().get()), -1);
    EXPECT_EQ(test_read_file(sidecar_file(photo)), before);
    auto names = snapshot_names(photo);
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names[31], "Snapshot 32");
    EXPECT_EQ(sidecar_snapshot_add(NULL, NULL, new_edit().get()), -1);
    EXPECT_EQ(sidecar_snapshot_add(photo.c_str(), NULL, NULL), -1);
}

TEST(SidecarSnapshots, HandWrittenElements)
{
    std::string photo = fresh_photo("snaphand");
    ASSERT_TRUE(test_write_file(sidecar_file(photo), "{\"velt_sidecar\":1,\"edit\":{},\"snapshots\":["
                                                     "{\"edit\":{\"exposure\":1}},"
                                                     "{\"name\":4,\"edit\":{}},"
                                                     "{\"name\":\"\",\"edit\":{}},"
                                                     "\"text\","
                                                     "{\"name\":\"no edit\"}]}"));
    // Unlike versions, odd elements keep their place in the list, so that an index means the same
    // to every call. A missing or non-string name shows as "Snapshot", even for the bare text,
    // while a stored empty name stays empty.
    EXPECT_EQ(snapshot_names(photo), (std::vector<std::string>{"Snapshot", "Snapshot", "", "Snapshot", "no edit"}));
    char two[2][SIDECAR_NAME_SIZE];
    EXPECT_EQ(sidecar_snapshot_names(photo.c_str(), two, 2), 2);
    auto e = new_edit();
    EXPECT_EQ(sidecar_snapshot_read(photo.c_str(), 0, e.get()), 0);
    EXPECT_EQ(e->exposure, 1.0f);
    // Indexes 3 and 4 are listed but hold no edit to load, so reading them reports them as
    // missing.
    EXPECT_EQ(sidecar_snapshot_read(photo.c_str(), 3, e.get()), SIDECAR_ERR_MISSING);
    EXPECT_EQ(sidecar_snapshot_read(photo.c_str(), 4, e.get()), SIDECAR_ERR_MISSING);
    /* a sixth is appended after the hand-written ones */
    EXPECT_EQ(sidecar_snapshot_add(photo.c_str(), NULL, e.get()), 5);
    // The number is the new index plus one, 5 + 1, so the unreadable elements are counted as well.
    EXPECT_EQ(snapshot_names(photo).back(), "Snapshot 6");
}
