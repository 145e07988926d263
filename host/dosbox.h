// `zuv --dosbox`: the real ZUV.COM in DOSBox, with the settings that show the
// bars as they are meant to be seen.
#pragma once

#include <string>
#include <vector>

namespace zuv_host {

// Where ZUV.COM is: beside the zuv executable, else in the current folder;
// empty when neither has it.
std::string find_zuv_com();

// The DOSBox configuration that runs ZUV.COM from `drive` (a folder mounted as
// C:) and appends a line to C:\RESULT.TXT that tells its exit status.
std::string dosbox_config(const std::string& drive);

// Runs ZUV.COM in DOSBox and waits for DOSBox to end. Returns the program's
// exit status (0 or 1), or 2 with a message on standard error when DOSBox is
// missing, fails, or ends before the program has.
int run_in_dosbox(const std::string& zuv_com);

} // namespace zuv_host
