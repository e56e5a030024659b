/*
 * Words a refused output check: a named folder takes the blame first, otherwise the status picks
 * fixed words or the writer's reason.
 */
#include "tools/common/output_refusal.h"

std::string refusalReason(const FileWriteCheck& check) {
    if (!check.folder.empty()) return "its folder " + check.folder + ": " + check.result.reason;
    switch (check.result.status) {
    case FileWriteStatus::NotRegular: return "it is not a regular file";
    case FileWriteStatus::ReadOnly: return "it may not be written";
    default: return check.result.reason;
    }
}
