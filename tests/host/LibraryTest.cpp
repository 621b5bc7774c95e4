// The one loader of our hosts and tests, on the libraries this build makes:
// the plug-in (plugMain and SetLogCallback), the frei0r filter (no plugMain)
// and a path that names no library.
#include "tests/support/TestSupport.h"
#include "tools/hostkit/PluginLibrary.h"
#include "tools/hostkit/SharedLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kMissing = std::string(REZODI_TEST_OUTPUT_DIR) + "/no-such-library.so";

TEST(SharedLibrary, OpensLooksUpAndCloses) {
    hostkit::SharedLibrary library;
    ASSERT_TRUE(library.open(testsupport::pluginPath())) << library.error();
    EXPECT_TRUE(library.isOpen());
    EXPECT_EQ(library.error(), "");
    EXPECT_NE(library.symbol("plugMain"), nullptr);
    EXPECT_EQ(library.symbol("f0r_update"), nullptr);
    ffgl::PlugMainFn plugMain = nullptr;
    EXPECT_TRUE(library.function("plugMain", plugMain));
    EXPECT_NE(plugMain, nullptr);
    library.close();
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(library.symbol("plugMain"), nullptr) << "a closed library answers no symbol";
    library.close();  // twice is harmless
}

TEST(SharedLibrary, AMissingFileIsAnErrorNamingIt) {
    hostkit::SharedLibrary library;
    EXPECT_FALSE(library.open(kMissing));
    EXPECT_FALSE(library.isOpen());
    EXPECT_EQ(library.error().rfind("cannot load " + kMissing + ": ", 0), 0u) << library.error();
    // A later success clears the error.
    ASSERT_TRUE(library.open(testsupport::pluginPath())) << library.error();
    EXPECT_EQ(library.error(), "");
}

TEST(PluginLibrary, LoadsOnlyALibraryWithBothExports) {
    struct Case {
        std::string path;
        bool loads;
        std::string error;
    };
    const Case cases[] = {
        {testsupport::pluginPath(), true, ""},
        {REZODI_FREI0R_PATH, false, std::string(REZODI_FREI0R_PATH) + " does not export plugMain"},
        {kMissing, false, "cannot load " + kMissing + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        hostkit::PluginLibrary library;
        EXPECT_EQ(library.load(c.path), c.loads);
        EXPECT_EQ(library.loaded(), c.loads);
        EXPECT_EQ(library.error().rfind(c.error, 0), 0u) << library.error();
        if (!c.loads) {
            EXPECT_EQ(library.plugMain(), nullptr);
        }
    }
}

}  // namespace
