// A test seam: DOS_HOST_HOLD=STEP:NAME:FIFO stops the program the first time
// it reaches STEP for the DOS name NAME (compared without regard to case),
// until a test has done what it wants done at that moment. The program opens
// FIFO for reading, which waits for the test to open it for writing, and
// reads until the test closes it. So a test can rename, move or lock things
// between two steps of the program without depending on timing. The steps
// (host.h) are "walked" and "locked". The setting is read once, at the first
// step reached; a run without it never opens anything here.
#include "dos/host/host.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

struct Hold {
    bool read = false;
    bool done = false;
    std::string step, name, fifo;
};

Hold hold;

std::string upper_case(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void read_setting() {
    hold.read = true;
    const char* value = getenv("DOS_HOST_HOLD");
    std::string setting = value == nullptr ? std::string() : value;
    size_t first = setting.find(':');
    size_t second = first == std::string::npos ? std::string::npos : setting.find(':', first + 1);
    if (second == std::string::npos) {
        hold.done = true;  // no seam asked for
        return;
    }
    hold.step = setting.substr(0, first);
    hold.name = upper_case(setting.substr(first + 1, second - first - 1));
    hold.fifo = setting.substr(second + 1);
}

}  // namespace

void host_hold(const char* step, const std::string& dos_name) {
    if (!hold.read) {
        read_setting();
    }
    if (hold.done || hold.step != step || hold.name != upper_case(dos_name)) {
        return;
    }
    hold.done = true;
    int fd = open(hold.fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    close(fd);
}
