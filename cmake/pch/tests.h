// What every test object parses besides the base set: GoogleTest and GoogleMock.
#pragma once

#include "cmake/pch/base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
