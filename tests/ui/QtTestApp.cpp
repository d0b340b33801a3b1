#include "QtTestApp.h"

// The one QGuiApplication of the program, made before the first test.
[[maybe_unused]] static auto* g_qt = ::testing::AddGlobalTestEnvironment(new ktv::test::QtEnvironment);
