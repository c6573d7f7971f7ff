# The generated sheets and sounds measured as a player sees and hears them:
# tile contrast and distinctness in four colour views, cue loudness and
# shape, the title's lettering.
kora_test(NAME perception_test SOURCES perception_test.cpp DATA)
