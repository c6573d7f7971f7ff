# The generated sheets and sounds measured as a player sees and hears them:
# tile contrast and distinctness in four colour views, cue loudness and
# shape (by the generator's own A-weighting, checked here against its
# table), the words of the title and the game-over picture.
kora_test(NAME perception_test SOURCES perception_test.cpp LIBS deziv1_core loudness DATA)
