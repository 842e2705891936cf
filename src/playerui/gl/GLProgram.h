// Small OpenGL ES 2 helpers of the frame view: shader compiling, program validation and the
// orthographic projection matrix.
#pragma once

#include <GLES2/gl2.h>

namespace playerui {

// A compiled shader of type from source, or 0 (the info log and the failure go to stderr).
GLuint compileShader(GLenum type, const char* source);
// Validates a linked program against the current state; false (logged) when it does not pass.
bool validateProgram(GLuint program);
// The orthographic projection, column-major into out[16].
void mat4f_LoadOrtho(float left, float right, float bottom, float top, float near, float far, float* out);

}  // namespace playerui
