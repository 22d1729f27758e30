# The staged tiles for every count, two lanes at a time even where the
# processor has AVX, so that the suite runs the pass that processors without
# it take.
CPPFLAGS += -DVEMBRALE_LAYOUT=staged -DVEMBRALE_ISA=sse2
