#pragma once
// A program started with standard input, output or error closed would hand those numbers to
// the first files and pipes it opens, and a message meant for standard error would land in
// one of them. Each program's main calls this before it opens anything. Nothing before main
// keeps a descriptor open: the files the loader and the libraries' initialisers open are
// closed again (looked at with strace for each program).
//
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; false when one could not
// be opened (the program should then end, with nothing it could say it on).
bool openClosedStandardDescriptors();
