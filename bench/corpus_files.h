// The names of the sample files in a corpus folder, sorted: every file but
// hidden ones and the folder's own description (*.md). Shared by the
// benchmark programs.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> corpus_files(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name[0] == '.' || (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)) continue;
            names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
