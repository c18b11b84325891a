// The two inputs a run reads, by the names the host gives them.
#pragma once

constexpr const char* CONFIGURATION_FILE_NAME = "RANKER.CFG";
constexpr const char* USER_FILE_NAME = "USERFILE.DAT";
