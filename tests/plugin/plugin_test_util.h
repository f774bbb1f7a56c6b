/* Shared set-up of the plug-in host tests: Allegro with its font, TTF and
 * image add-ons, and folders of fixture plug-ins copied from the build. */
#ifndef PLUGIN_TEST_UTIL_H
#define PLUGIN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>

#include "app/velt_paths.h"
#include "plugin/plugin_host.h"
#include "test_support.h"

#define SYSTEM_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

/* The built fixture library of a variant ("good", "break12", ...). */
inline std::string fixture_path(const std::string &variant)
{
    return std::string(VELT_PLUGIN_FIXTURES) + "/fx_" + variant + ".so";
}

/* A fresh folder (mode 0755) holding copies of the given variants, each
 * named <variant>.so unless a name is given as "variant:name". */
inline std::string plugin_folder(const std::string &name, const std::vector<std::string> &variants)
{
    std::string dir = test_make_dir(name);
    chmod(dir.c_str(), 0755);
    for (const std::string &v : variants) {
        size_t colon = v.find(':');
        std::string variant = colon == std::string::npos ? v : v.substr(0, colon);
        std::string file = colon == std::string::npos ? v + ".so" : v.substr(colon + 1);
        std::string bytes = test_read_file(fixture_path(variant));
        EXPECT_FALSE(bytes.empty()) << variant;
        EXPECT_TRUE(test_write_file(dir + "/" + file, bytes));
        chmod((dir + "/" + file).c_str(), 0755);
    }
    return dir;
}

inline int load_folder(const std::string &dir)
{
    const char *folders[1] = {dir.c_str()};
    return plugin_host_load_folders(folders, 1);
}

/* Index of the entry whose path ends with "/file", -1 when none. */
inline int entry_by_file(const std::string &file)
{
    for (int i = 0; i < plugin_host_count(); i++) {
        std::string path = plugin_host_entry(i)->path;
        if (path.size() > file.size() && path.compare(path.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
            return i;
    }
    return -1;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_image_addon());
    }
    void TearDown() override { plugin_host_unload(); }
};

#endif
