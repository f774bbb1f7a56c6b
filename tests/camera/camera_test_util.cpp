/*
 * Builds heap records and the on-disk surroundings for the camera-profile tests. The suite names
 * the app and starts Allegro once, then each test moves into the test home, where the user folder
 * is emptied and the shipped data removed. Teardown returns to the directory saved before the
 * move. Tests fill either folder by passing its path to put().
 */
#include "camera_test_util.h"

#include <allegro5/allegro.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/velt_paths.h"
#include "test_support.h"

const float test_xyz_d65[3][3] = {
    {0.6461f, -0.0907f, -0.0882f}, {-0.4300f, 1.2184f, 0.2378f}, {-0.0819f, 0.1944f, 0.5931f}};
const float test_xyz_a[3][3] = {
    {0.7810f, -0.2350f, -0.0390f}, {-0.3680f, 1.1540f, 0.2410f}, {-0.0450f, 0.1320f, 0.7620f}};

ProfilePtr new_profile(const char *name, const char *make, const char *model)
{
    // calloc matches the free() in FreeDeleter, and its zero fill leaves flags such as
    // has_xyz_cam_a off until a test sets them.
    ProfilePtr p((CAMERA_PROFILE *)calloc(1, sizeof(CAMERA_PROFILE)));
    snprintf(p->name, sizeof p->name, "%s", name);
    snprintf(p->make, sizeof p->make, "%s", make);
    snprintf(p->model, sizeof p->model, "%s", model);
    memcpy(p->xyz_cam, test_xyz_d65, sizeof p->xyz_cam);
    return p;
}

ImagePtr new_image(const char *make, const char *model)
{
    ImagePtr img((RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE)));
    snprintf(img->make, sizeof img->make, "%s", make);
    snprintf(img->model, sizeof img->model, "%s", model);
    return img;
}

void CameraTest::SetUpTestSuite()
{
    al_set_app_name(VELT_APP_NAME);
    ASSERT_TRUE(al_init());
}

void CameraTest::SetUp()
{
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(test_home().c_str()), 0);
    std::filesystem::remove_all(user_dir());
    // Only the user folder is recreated below; the shipped one stays absent until a test calls
    // data_dir().
    std::filesystem::remove_all(test_home() + "/data");
    std::filesystem::create_directories(user_dir());
}

void CameraTest::TearDown()
{
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
}

std::string CameraTest::user_dir()
{
    return test_home() + "/.config/veltrano/cameras";
}

std::string CameraTest::data_dir()
{
    std::string dir = test_home() + "/data/cameras";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string CameraTest::put(const std::string &folder, const std::string &stem, const std::string &json)
{
    std::string path = folder + "/" + stem + CAMERA_PROFILE_SUFFIX;
    EXPECT_TRUE(test_write_file(path, json));
    return path;
}
