// Placeholder translation unit so the skeleton links; replaced by the result-code table.
