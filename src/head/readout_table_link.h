// The head-ini writer's read-out tables (THeadRecordLinks::ReadoutTable): the bit depth and the
// horizontal speeds that a pattern file name gives, decoded as the camera's speed tables decode it.
#pragma once

#include <functional>

#include "head/head_record_links.h"

namespace qpcam {

struct TCameraState;

// Answers from the pattern files beside the camera's detector ini (a name with a folder of its own
// is taken as it is), with the camera's speed limits.
// The camera state is only read (it must outlive the link; null: the library's detector ini and the
// default limits): writing a head ini leaves the camera's speed tables as they are.
std::function<bool(const char *patternFile, THeadReadoutTable &table)> MakeReadoutTableLink(const TCameraState *state);

}  // namespace qpcam
