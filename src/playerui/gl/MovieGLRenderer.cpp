/*
 * Uploads video frames into GL textures and binds them for drawing, as one packed RGB texture or
 * as three planes that the fragment shader combines. A renderer's shader source goes into a
 * program, resolveUniforms looks up the samplers once that program is linked, setFrame fills the
 * textures, and prepareRender attaches them to texture units before the draw. Textures are created
 * by the first accepted frame and reused afterwards. All of this, including destruction after an
 * upload, needs the GL context that owns the textures to be current.
 */
#include "playerui/gl/MovieGLRenderer.h"

#include <cstdio>

namespace playerui {
namespace {

// Applies to the texture bound at the moment. Only level 0 is uploaded, so the default mipmapping
// filter would leave the texture incomplete; ES 2 also requires edge clamping for sizes that are
// not powers of two.
void setTextureParameters() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Sizes a texture upload can take: positive and within what GL ES can be asked for.
bool usableSize(long long w, long long h) { return w > 0 && h > 0 && w <= 16384 && h <= 16384; }

// Accepts longer buffers too, unlike the exact match the RGB renderer asks for.
bool holds(const FrameBytes& bytes, long long length) {
  return bytes && static_cast<long long>(bytes->size()) >= length;
}

}  // namespace

// ---- RGB ------------------------------------------------------------------------------

TMovieGLRenderer_RGB::~TMovieGLRenderer_RGB() {
  if (_texture) glDeleteTextures(1, &_texture);
}

const char* TMovieGLRenderer_RGB::fragmentShader() const {
  return "varying highp vec2 v_texcoord; uniform sampler2D s_texture; void main() { gl_FragColor = "
         "texture2D(s_texture, v_texcoord); }";
}

void TMovieGLRenderer_RGB::resolveUniforms(GLuint program) {
  _uniformSampler = glGetUniformLocation(program, "s_texture");
}

void TMovieGLRenderer_RGB::setFrame(const TVideoFrame& frame) {
  const auto* rgbFrame = dynamic_cast<const TVideoFrameRGB*>(&frame);
  const long long w = frame.width, h = frame.height;
  // Rows are taken tightly packed, so the buffer must hold exactly width x height pixels.
  if (!rgbFrame || !usableSize(w, h) || !rgbFrame->rgb || static_cast<long long>(rgbFrame->rgb->size()) != w * h * 3) {
    std::fprintf(stderr, "TMovieGLRenderer_RGB: refused a frame that is not %lldx%lld packed RGB\n", w, h);
    return;
  }
  // Rows are 3 * w bytes with no padding. Under the default alignment of 4, a 10-pixel row of 30
  // bytes would be read as 32 and the picture would skew.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (_texture == 0) glGenTextures(1, &_texture);
  glBindTexture(GL_TEXTURE_2D, _texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGB, GL_UNSIGNED_BYTE,
               rgbFrame->rgb->data());
  setTextureParameters();
}

bool TMovieGLRenderer_RGB::prepareRender() {
  if (_texture == 0) return false;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, _texture);
  // Sets the uniform of the program in use, so the one given to resolveUniforms must be current.
  glUniform1i(_uniformSampler, 0);
  return true;
}

// ---- YUV ------------------------------------------------------------------------------

TMovieGLRenderer_YUV::~TMovieGLRenderer_YUV() {
  // The three names are generated together, so the first one tells whether any exist.
  if (_textures[0]) glDeleteTextures(3, _textures);
}

// U and V are centred on 0.5, and Y is used over its full 0 to 1 range without expansion. Samples
// y 0.5, u 0.5, v 0.75 give r 0.8505, g 0.3215, b 0.5.
const char* TMovieGLRenderer_YUV::fragmentShader() const {
  return "varying highp vec2 v_texcoord; uniform sampler2D s_texture_y; uniform sampler2D s_texture_u; uniform "
         "sampler2D s_texture_v; void main() { highp float y = texture2D(s_texture_y, v_texcoord).r; highp float u = "
         "texture2D(s_texture_u, v_texcoord).r - 0.5; highp float v = texture2D(s_texture_v, v_texcoord).r - 0.5; "
         "highp float r = y + 1.402 * v; highp float g = y - 0.344 * u - 0.714 * v; highp float b = y + 1.772 * u; "
         "gl_FragColor = vec4(r,g,b,1.0); }";
}

void TMovieGLRenderer_YUV::resolveUniforms(GLuint program) {
  _uniformSamplers[0] = glGetUniformLocation(program, "s_texture_y");
  _uniformSamplers[1] = glGetUniformLocation(program, "s_texture_u");
  _uniformSamplers[2] = glGetUniformLocation(program, "s_texture_v");
}

void TMovieGLRenderer_YUV::setFrame(const TVideoFrame& frame) {
  const auto* yuv = dynamic_cast<const TVideoFrameYUV*>(&frame);
  // The sizes come from the YUV frame's own fields, not the base width and height, so
  // SetFrameWidth and SetFrameheight must have been called. A frame of another type counts as 0x0
  // and is refused below.
  const long long w = yuv ? yuv->GetFrameWidth() : 0, h = yuv ? yuv->GetFrameheight() : 0;
  // Chroma is halved both ways: 1920x1080 needs 2073600 luma bytes and 518400 for each chroma
  // plane.
  const long long cw = w / 2, ch = h / 2;
  if (!yuv || !usableSize(w, h) || !holds(yuv->luma, w * h) || !holds(yuv->chromaB, cw * ch) ||
      !holds(yuv->chromaR, cw * ch)) {
    std::fprintf(stderr, "TMovieGLRenderer_YUV: refused a frame whose planes do not hold %lldx%lld\n", w, h);
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (_textures[0] == 0) glGenTextures(3, _textures);
  const uint8_t* planes[3] = {yuv->luma->data(), yuv->chromaB->data(), yuv->chromaR->data()};
  const long long widths[3] = {w, cw, cw};
  const long long heights[3] = {h, ch, ch};
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, _textures[i]);
    // A luminance texture repeats its single byte in r, g and b, which is why the shader reads .r.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, static_cast<GLsizei>(widths[i]), static_cast<GLsizei>(heights[i]), 0,
                 GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
    setTextureParameters();
  }
}

bool TMovieGLRenderer_YUV::prepareRender() {
  if (_textures[0] == 0) return false;
  for (int i = 0; i < 3; ++i) {
    // Plane i goes to unit i, matching the sampler order in resolveUniforms. Unit 2 is left active
    // afterwards.
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, _textures[i]);
    glUniform1i(_uniformSamplers[i], i);
  }
  return true;
}

}  // namespace playerui
