#pragma once
// The words for an output that the file writer would refuse, when a tool refuses it before
// its run.
#include <string>

#include "core/files/write_file.h"

// "its folder FOLDER: REASON", "it is not a regular file", "it may not be written", or the
// writer's own reason ("Too many levels of symbolic links" ...).
std::string refusalReason(const FileWriteCheck& check);
