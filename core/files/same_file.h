#pragma once
// Whether two names lead to one file, for every check that an output must not replace a file
// the program holds or read. Plain C++ and POSIX, like the reader and the writer.
#include <string>

// True when a and b are one file: both exist and are the same by device and inode (links
// followed, so a link and its file are one), or neither exists and both would be made at one
// place (links and "." / ".." resolved). On a file system that may fold letter case, two names
// in one folder that are equal case-folded are one file too, whatever inode numbers it gives,
// and so are folders whose names differ so. Such a file system is known by a folder's
// case-folding flag, or by a spelling that resolves while the folder's listing does not hold
// it; one whose listing holds both spellings, or where a spelling of a listed name does not
// resolve, keeps them apart. Only where nothing can be tried (an empty folder) does its type
// decide (FAT, exFAT, NTFS, SMB, HFS; FUSE on a block device or named for one of these).
// Two names that both exist are also one file where the file system (FUSE, or a kind that
// folds) resolves one of them without listing it and it resolves to the other: such a file
// system may fold by rules of its own, as an exFAT volume by the up-case table it carries.
// What a name resolves to is told by its attributes, then its bytes; it is looked for among the
// names Unicode folds with it first, so that the folder is asked about a few of its names, not
// every one. Nothing on the file system is changed by asking.
bool sameFile(const std::string& a, const std::string& b);

// Ends the checks of sameFile running now, at once; the next ones run in full. A check ended so
// answers by what it found so far: as far as Unicode folds letters, not by a volume's own table.
// Safe in a signal handler: the quit signals call it.
void stopFileChecks();

// Whether two UTF-8 names are equal with letter case folded: character by character, their
// Unicode capitals or their small letters equal. A name that is no valid UTF-8 is equal to
// itself alone.
bool equalCaseFolded(const std::string& a, const std::string& b);
