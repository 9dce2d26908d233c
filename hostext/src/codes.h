// The result codes of the extension's routines and its version.
#ifndef HOSTEXT_CODES_H
#define HOSTEXT_CODES_H

namespace hostext {

constexpr int kAseSuccess = 1;
constexpr int kAseFailed = 0;
constexpr int kAseInvalidCall = 8866;
constexpr int kCodeMissingArgument = 277;
constexpr int kCodeBadArgument = 50001;
constexpr int kCodeFileTypeAnalysis = 50002;
constexpr int kCodeLink = 50008;
constexpr int kCodeNoMemory = 50009;
constexpr int kCodeNoConfigDir = 50999;

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 6;
constexpr int kVersionBuild = 1;
constexpr int kVersionPatch = 0;

}  // namespace hostext

#endif
