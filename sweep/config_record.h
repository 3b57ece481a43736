#pragma once
// The configuration as a run records it, so that a resume or a merge can tell whether two runs
// are of the same sweep: every key with its values as config.txt would state them, exactly.

#include <map>
#include <string>

#include "sweep/experiment_config.h"

// Every configuration key and its value as config.txt would state it: its fields separated by
// one blank, doubles with %.17g, "." as the decimal point.
using ConfigRecord = std::map<std::string, std::string, std::less<>>;

// Every key of `config` as config.txt would state it, e.g. Dense "0.10000000000000001 1
// 0.10000000000000001": doubles with 17 significant digits, so that two records are equal only
// when the sweeps are; New_rand and Resume as 0 or 1.
ConfigRecord configRecord(const ExperimentConfig& config);
