// The handles a started program inherits, checked in code: Wine accepts inherit lists that
// Windows refuses (non-inheritable or repeated handles), so the child's view alone proves little.
#include "internal/process/process_win.h"

#include <gtest/gtest.h>

namespace quorvel::process {
namespace {

TEST(NullStdHandles, ThreeDistinctInheritableNullDevices) {
  NullStdHandles handles;
  ASSERT_TRUE(OpenNullStdHandles(handles));
  const auto list = handles.InheritList();
  EXPECT_NE(list[0], list[1]);
  EXPECT_NE(list[0], list[2]);
  EXPECT_NE(list[1], list[2]);
  for (HANDLE handle : list) {
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handle, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
    EXPECT_EQ(GetFileType(handle), static_cast<DWORD>(FILE_TYPE_CHAR));
  }
  char byte = 'x';
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(handles.input, &byte, 1, &done, nullptr));
  EXPECT_FALSE(WriteFile(handles.input, &byte, 1, &done, nullptr));
  for (HANDLE output : {handles.output, handles.error}) {
    EXPECT_TRUE(WriteFile(output, &byte, 1, &done, nullptr));
    EXPECT_FALSE(ReadFile(output, &byte, 1, &done, nullptr));
  }
}

}  // namespace
}  // namespace quorvel::process
