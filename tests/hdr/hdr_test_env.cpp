/* The environment of the HDR tests: the Allegro system (the RAW decoder's
 * profile lookups and the writers ask it for the user's folders). */
#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include "app/velt_paths.h"

namespace {

class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
};

const ::testing::Environment *const allegro_environment =
    ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

} // namespace
