// Placeholder so the skeleton links; replaced by the exported functions.
