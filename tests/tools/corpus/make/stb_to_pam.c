/* Decodes one image with stb_image (Debian's libstb-dev) and writes it as a
 * PAM file, 8 bits a sample, RGB, or RGB_ALPHA when the decoder gives alpha
 * (straight, as stb_image gives it). A reference decoder for files that
 * neither vips nor ImageMagick nor Pillow reads as stored: make_reference.sh
 * builds and runs it for manifest rows whose third column is "stb".
 *   cc -O1 stb_to_pam.c -o /tmp/stb-to-pam -I/usr/include/stb -lm
 *   /tmp/stb-to-pam IN OUT.pam
 */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb_image.h>

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN OUT.pam\n", argv[0]);
    return 2;
  }
  int width = 0, height = 0, channels = 0;
  unsigned char *pixels = stbi_load(argv[1], &width, &height, &channels, 0);
  if (pixels == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  if (channels != 3 && channels != 4) {
    fprintf(stderr, "%s: %d channels, not RGB or RGBA\n", argv[1], channels);
    stbi_image_free(pixels);
    return 1;
  }
  FILE *out = fopen(argv[2], "wbx");
  if (out == NULL) {
    perror(argv[2]);
    stbi_image_free(pixels);
    return 1;
  }
  const size_t bytes = (size_t)width * (size_t)height * (size_t)channels;
  int ok = fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", width, height,
                   channels, channels == 4 ? "RGB_ALPHA" : "RGB") > 0;
  ok = ok && fwrite(pixels, 1, bytes, out) == bytes;
  ok = (fclose(out) == 0) && ok;
  stbi_image_free(pixels);
  if (!ok) {
    fprintf(stderr, "%s: write failed\n", argv[2]);
    return 1;
  }
  return 0;
}
