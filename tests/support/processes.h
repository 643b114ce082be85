// Running a function in several forked processes at the same moment.
#pragma once

#include <functional>
#include <vector>

namespace testing_support {

// Forks n children that each wait at a common start line and then run
// body(i); returns their exit statuses in order (body's return value).
std::vector<int> RaceInProcesses(int n, const std::function<int(int)>& body);

}  // namespace testing_support
