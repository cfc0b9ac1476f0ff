// The block cycle: each captured block is counted, drawn as a waveform and cut into analysis
// frames; each completed frame's spectrum is computed and drawn.
#pragma once

// One block from CaptureBlock[0..1599]; reaches the controls through Form1.
void ProcessBlock();

// One frame's spectrum as the window asks for it: reads the window switch and the reading
// mode, and writes the peak's text and bar.
void ComputeSpectrum();
