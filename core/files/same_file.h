#pragma once
// Whether two names lead to one file, for every check that an output must not replace a file
// the program holds or read. Plain C++ and POSIX, like the reader and the writer.
#include <string>

// True when a and b are one file: both exist and are the same by device and inode (links
// followed, so a link and its file are one), or neither exists and both would be made at one
// place (links and "." / ".." resolved). On a file system that may fold letter case, two names
// in one folder that are equal case-folded are one file too, whatever inode numbers it gives.
bool sameFile(const std::string& a, const std::string& b);
