/*
 * Compiles single shaders, checks linked programs and fills a projection matrix. The two shader
 * helpers share one pattern: make the GL call, print whatever info log the driver left, then read
 * the status that decides the result. A log can therefore appear on stderr even when the call
 * succeeds. Both need a current GL context; the matrix code is plain arithmetic.
 */
#include "playerui/gl/GLProgram.h"

#include <cstdio>
#include <vector>

namespace playerui {
namespace {

// The getters are parameters because shaders and programs have separate GL calls of the same
// shape.
template <typename GetLength, typename GetLog>
void printInfoLog(GLuint name, const char* format, GetLength getLength, GetLog getLog) {
  GLint length = 0;
  getLength(name, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return;
  // The spare zeroed byte keeps the text terminated whatever the driver writes.
  std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
  getLog(name, length, nullptr, log.data());
  if (log[0] != '\0') std::fprintf(stderr, format, log.data());
}

}  // namespace

GLuint compileShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0 || shader == GL_INVALID_ENUM) {
    std::fprintf(stderr, "Failed to create shader %d\n", static_cast<int>(type));
    return 0;
  }
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  printInfoLog(shader, "Shader compile log:\n%s\n", glGetShaderiv, glGetShaderInfoLog);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_FALSE) {
    // Deleted here because the caller only gets 0 and could not release it.
    glDeleteShader(shader);
    std::fprintf(stderr, "Failed to compile shader:\n\n");
    return 0;
  }
  return shader;
}

bool validateProgram(GLuint program) {
  glValidateProgram(program);
  printInfoLog(program, "Program validate log:\n%s\n", glGetProgramiv, glGetProgramInfoLog);
  GLint status = 0;
  glGetProgramiv(program, GL_VALIDATE_STATUS, &status);
  if (status == GL_FALSE) {
    std::fprintf(stderr, "Failed to validate program %d\n", static_cast<int>(program));
    return false;
  }
  return true;
}

// Each pair of bounds must differ, as their difference is a divisor. With left 0 and right 640,
// out[0] is 0.003125 and out[12] is -1, so x = 0 lands on -1 and x = 640 on 1.
void mat4f_LoadOrtho(float left, float right, float bottom, float top, float near, float far, float* out) {
  const float rl = right - left, tb = top - bottom, fn = far - near;
  for (int i = 0; i < 16; ++i) out[i] = 0;
  out[0] = 2.0f / rl;
  out[5] = 2.0f / tb;
  out[10] = -2.0f / fn;
  out[12] = -(right + left) / rl;
  out[13] = -(top + bottom) / tb;
  out[14] = -(far + near) / fn;
  out[15] = 1.0f;
}

}  // namespace playerui
