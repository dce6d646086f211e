// The one 8.3 cut (dos/short_name.h), and the host paths that name created
// files by it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/host/host.h"
#include "dos/short_name.h"

namespace {

struct CutCase {
    const char* name;
    const char* cut;
    bool host_creates;  // host_dos_form accepts the name
};

const CutCase CUT_CASES[] = {
    {"README.TXT", "README.TXT", true},
    {"readme.txt", "README.TXT", true},
    {"verylongname.text", "VERYLONG.TEX", true},
    {"ABCDEFGH.XYZ", "ABCDEFGH.XYZ", true},  // both parts exactly full
    {"Makefile", "MAKEFILE", true},
    {"name.", "NAME", true},  // an empty extension leaves no dot
    {"a.b.c", "A.B", false},  // the extension ends at the second dot
    {"a..b", "A", false},
    {".profile", ".PRO", false},               // no name part
    {"\xe9t\xe9.doc", "\xe9T\xe9.DOC", true},  // code-page bytes kept as they are
    {"", "", false},
};

TEST(ShortName, CutsAsDosDoes) {
    for (const CutCase& c : CUT_CASES) {
        char cut[SHORT_NAME_MAX + 1];
        std::memset(cut, '#', sizeof cut);
        uint16_t length = short_name_cut(c.name, std::strlen(c.name), cut);
        EXPECT_STREQ(cut, c.cut) << c.name;
        EXPECT_EQ(length, std::strlen(c.cut)) << c.name;
    }
}

TEST(ShortName, TheHostCreatesFilesUnderTheCut) {
    for (const CutCase& c : CUT_CASES) {
        std::string form;
        ASSERT_EQ(host_dos_form(c.name, &form), c.host_creates) << c.name;
        if (c.host_creates) {
            EXPECT_EQ(form, c.cut) << c.name;
        }
    }
}

}  // namespace
