/* Helpers shared by the camera-profile tests: a private settings folder and
 * shipped-data folder per test, and plausible profiles to write into them. */
#ifndef CAMERA_TEST_UTIL_H
#define CAMERA_TEST_UTIL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera/camera_profile.h"

/* A daylight and a tungsten XYZ-to-camera matrix of a typical Bayer body. */
extern const float test_xyz_d65[3][3];
extern const float test_xyz_a[3][3];

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using ProfilePtr = std::unique_ptr<CAMERA_PROFILE, FreeDeleter>;
using ImagePtr = std::unique_ptr<RAW_IMAGE, FreeDeleter>;

/* A zero-filled profile on the heap (the record is ~330 KB). */
ProfilePtr new_profile(const char *name = "", const char *make = "", const char *model = "");
ImagePtr new_image(const char *make, const char *model);

/* Each test runs in the test home: the user's folder is
 * ~/.config/veltrano/cameras and the shipped folder ./data/cameras. */
class CameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    std::string user_dir();
    std::string data_dir();
    /* Writes JSON text as <stem>.velt-camera in a folder. */
    std::string put(const std::string &folder, const std::string &stem, const std::string &json);

private:
    std::string old_cwd_;
};

#endif
