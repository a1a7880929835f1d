/* A library under one of the x264 file names, of another build: it exports
   that build's open entry and nothing the filter could use. */
void* x264_encoder_open_148(void* param) {
  (void)param;
  return 0;
}
