// The MIMETYPES resource as the loader sees it, read out of a plug-in file
// without running the file's code.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct TableResource {
    bool Found = false;
    std::vector<unsigned char> Bytes;
    // Languages under which the file holds a MIMETYPES resource.
    std::vector<WORD> Languages;
};

// Maps the file as an image resource only (no DllMain runs) and copies the
// bytes of its MIMETYPES resource of type 10. Throws where the file cannot be
// mapped.
TableResource ReadTableResource(const std::wstring& Path);

// The plug-in of the other width, built beside this one: empty where that
// build is not there.
std::wstring OtherWidthPluginPath();
