// Picks the face for a product from its category, and within a category from
// the words of its description, so a new catalogue entry gets a fitting face
// without a change here.

import { parametricEq, graphicEq } from './eq.mjs';
import { compressor, limiter, upDownCompressor } from './dynamics.mjs';
import { saturator, subEnhancer, widener } from './tone.mjs';
import { multiTapDelay, drumTrigger, envelopeShaper } from './time.mjs';
import { vocalRider, deEsser, pitchCorrector, guitarShifter } from './voice.mjs';

// First match wins; each test sees "<category> <description>".
const RULES = [
  [/graphic/i, graphicEq],
  [/equali[sz]er|\beq\b/i, parametricEq],
  [/limiter/i, limiter],
  [/up\s*\/\s*down|upward/i, upDownCompressor],
  [/dynamics|compressor/i, compressor],
  [/\bsub\b|low end/i, subEnhancer],
  [/saturat|distort|tape/i, saturator],
  [/stereo|widen|imager/i, widener],
  [/delay|echo/i, multiTapDelay],
  [/trigger|sampler/i, drumTrigger],
  [/drum|envelope|transient/i, envelopeShaper],
  [/pitch correct|tune/i, pitchCorrector],
  [/de-?ess/i, deEsser],
  [/vocal|voice/i, vocalRider],
  [/guitar|octav|pitch/i, guitarShifter],
];

export function faceFor(product) {
  const key = `${product.category} ${product.description}`;
  for (const [pattern, face] of RULES) {
    if (pattern.test(key)) return face;
  }
  return parametricEq;
}
