// Start-up on the host: the standard handles made safe, the command line as
// DOS would split it, then the program, then its exit status.
#include "dos/dos.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A program started with standard input, output or error closed would
    // hand out that number for the first file it opens, and then write its
    // messages into it. Each closed one is opened on /dev/null (in order,
    // so that open returns the lowest free number: the one missing).
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            _exit(0);  // no /dev/null: nothing safe to do
        }
    }

    // A write beyond a file-size limit must come back short ("disk full"),
    // not kill the program.
    signal(SIGXFSZ, SIG_IGN);

    // DOS splits the command tail at blanks and tabs and never yields an
    // empty word; the host shell may hand over either. The program's own
    // path is the first word as it stands, blanks and all.
    static std::vector<std::string> words;
    words.push_back(argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; ++i) {
        std::string word;
        for (const char* p = argv[i];; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\0') {
                if (!word.empty()) {
                    words.push_back(word);
                }
                word.clear();
                if (*p == '\0') break;
            } else {
                word += *p;
            }
        }
    }
    static std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    int status = dos_program_main(static_cast<int>(pointers.size() - 1), pointers.data());
    dos_exit(static_cast<uint8_t>(status));
}
