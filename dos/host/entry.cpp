// Start-up on the host: the command line as DOS would split it, then the
// program, then its exit status.
#include "dos/dos.h"

#include <signal.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // A write beyond a file-size limit must come back short ("disk full"),
    // not kill the program.
    signal(SIGXFSZ, SIG_IGN);

    // DOS splits the command tail at blanks and tabs and never yields an
    // empty word; the host shell may hand over either.
    static std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        std::string word;
        for (const char* p = argv[i];; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\0') {
                if (!word.empty() || (i == 0 && words.empty() && *p == '\0')) {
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
