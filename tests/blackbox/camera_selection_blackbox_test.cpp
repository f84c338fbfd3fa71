// Camera selection as a host sees it through the public header, whatever cameras are attached.
#include <gtest/gtest.h>

#include "qpcam/qpcam.h"

namespace {

TEST(CameraSelectionBlackBox, HandlesSelectionAndTriggerBoardWithoutAClaim) {
  int32_t total = -1;
  ASSERT_EQ(GetAvailableCameras(&total), RC_SUCCESS);
  ASSERT_GE(total, 0);
  ASSERT_LE(total, 8);

  int32_t handle = -1;
  EXPECT_EQ(GetCurrentCamera(&handle), RC_SUCCESS);
  EXPECT_EQ(handle, 0) << "no handle given out yet";
  EXPECT_EQ(SetCurrentCamera(0), RC_P1_INVALID) << "0 is never a handle";

  handle = -7;
  EXPECT_EQ(GetCameraHandle(total, &handle), RC_P1_INVALID);
  EXPECT_EQ(GetCameraHandle(-1, &handle), RC_P1_INVALID);
  EXPECT_EQ(handle, -7) << "nothing written";
  for (int32_t index = 0; index < total; ++index) {
    ASSERT_EQ(GetCameraHandle(index, &handle), RC_SUCCESS);
    EXPECT_EQ(handle, index + 100 * (index + 1));
    EXPECT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    int32_t current = 0;
    EXPECT_EQ(GetCurrentCamera(&current), RC_SUCCESS);
    EXPECT_EQ(current, handle);
  }

  EXPECT_EQ(GetAvailableCameras(nullptr), RC_P1_INVALID);
  EXPECT_EQ(GetCurrentCamera(nullptr), RC_P1_INVALID);

  // Without a trigger board there is nothing to claim; shutting one down never fails.
  EXPECT_EQ(TriggerBoard_Initialize(), RC_USB_ERROR);
  EXPECT_EQ(TriggerBoard_ShutDown(), RC_SUCCESS);
}

}  // namespace
