// The map of the software rasterizer (the device's interface is
// ../rasterizer.h, its manual ../software_device.h). Nothing to include:
// this file only says where each thing is.
//
// The parts, in the order a triangle meets them:
//   rasterizer.cpp   the queue of clears and triangles, set-up and binning
//                    in chunks on the threads, then the bands (pool.h: the
//                    threads)
//   records.h        what the stages hand each other: StateRecord, Shade,
//                    Cover, SpanArgs
//   setup.cpp        one triangle: mapping, snapping, edge functions, the
//                    wrap rule, attribute planes, the span routine
//   edges.cpp        the edge walk: each row's exact first and last covered
//                    pixel, the row's start values, the span routine called
//   spans_*.cpp      the span routines, one build each (below), each made
//                    by spans_build_tmp.h from the templates stages_tmp.h
//                    (the rules of a pixel, once for every lane type),
//                    span_body_tmp.h (drawSpan: a chunk's passes in order),
//                    span_registers_tmp.h (a register of pixels from depth
//                    to frame), texel_passes_tmp.h (taps and bilinear
//                    texels of a chunk), lanes_tmp.h (the lane type)
//   sampling.h/.cpp  texture sampling rules: turn fraction, texel position,
//                    wrapped indices, mip level, the trilinear blend
//   blend.h          the blend modes and the general blend by factors
//   ../pixel_math.h  8-bit channel arithmetic: bilinear, modulate, add
//   reference.cpp    the reference build: one pixel at a time in plain
//                    scalar code, through the stages and sampling.h's
//                    rules (with pixel_math.h's portable forms); coverage,
//                    row values and stepping written once more
//
// The device's rules (software_device.h) and where each is implemented:
//   mapping onto the frame        setup.cpp mapCorners (x W / 640, y H / 480)
//   snapping to 1/256 pixel       setup.cpp snapCorners (the guard band
//                                 lanes); cornerOrder (area, one order)
//   top-left fill rule            setup.cpp applyTopLeft, snappedEdge,
//                                 farEdge; reference.cpp covered
//   not-finite corners            setup.cpp positionsFinite
//   edge walk, clipping           edges.cpp rows: horizontalBounds,
//                                 EdgeLanes (EdgeStep's, four at once)
//   wrap rule (Wrap0)             setup.cpp texCoordsOf, wrapCoordinates
//   attribute planes, rhw         setup.cpp makePlanes4 (q relative to the
//                                 largest rhw); row values edges.cpp
//                                 RowStarts, reference.cpp rowValues
//   depth test and write          stages_tmp.h depthStage (every lane
//                                 width; the reference's too; the chunk's
//                                 pass span_body_tmp.h depthPass)
//   perspective divide, rho       stages_tmp.h texCoordStage,
//                                 reciprocalStage (every lane width; the
//                                 chunk's pass span_body_tmp.h
//                                 coordinatePass, perspectivePass)
//   mip level, filters            mip_level_tmp.h pointLevels, levelsFor
//                                 (every lane type: sampling.h pointLevel,
//                                 levelFor for one pixel); sampling.h
//                                 linearFor, sampleTexture, sampleTrilinear
//                                 (each arithmetic: BilinearOf)
//   texel position and bilinear   sampling.h turnFraction, texelFixed,
//                                 wrapIndex, makeTap; a chunk's:
//                                 texel_passes_tmp.h tapPass, storeTaps,
//                                 texelPass; a register's:
//                                 span_registers_tmp.h sampleStage (one
//                                 level or each lane's, one or two
//                                 registers, point or bilinear), texelsAt,
//                                 windowCorners (AVX-512: the corners out
//                                 of 8 x 4 loaded texels, no gather); the
//                                 blend of the corners texel_passes_tmp.h
//                                 blendLanes, blendCorners;
//                                 stepped: spans.h wrapFixed24, stepLanes,
//                                 span_body_tmp.h SteppedRow,
//                                 span_registers_tmp.h steppedStage
//   colour interpolation          stages_tmp.h colourStage, diffuseStage
//                                 on OneLane::interpolateColours (one
//                                 lane) or lanes_tmp.h colourLanes (a
//                                 register)
//   stage 0 (texel x diffuse)     stages_tmp.h combineStage on
//                                 pixel_math.h modulate (one lane) or
//                                 lanes_tmp.h modulates (a register)
//   specular add                  stages_tmp.h specularStage on
//                                 pixel_math.h addSat (one lane) or
//                                 lanes_tmp.h iaddsat8 (a register)
//   blend                         stages_tmp.h blendStage (replace, add,
//                                 keep), sourceAlphaStage; blend.h
//                                 blendModeOf, blendGeneric (any factors,
//                                 one pixel at a time); the chunk's pass
//                                 span_body_tmp.h shadePass
//
// The builds (simd_choice.h), chosen at run time:
//   reference   reference.cpp, every architecture; TOZZIMAR_SIMD=reference
//   baseline    spans_baseline.cpp: SSE2 where the compiler has it (four
//               lanes), else scalar; TOZZIMAR_SIMD=sse2; every span goes
//               through drawSpan's chunked passes
//   AVX2        spans_avx2.cpp, eight lanes; TOZZIMAR_SIMD=avx2; replace
//               and add spans go through drawSpanLanes unless their
//               texture is not a power of two or trilinear
//   AVX-512     spans_avx512.cpp, AVX2's routines with masked tails
// The best the processor has runs unless TOZZIMAR_SIMD names a lower one
// (or a test or benchmark calls chooseSimdBuild). Set-up and the edge walk
// are compiled for each instruction set too (the same operations; the
// wider encodings only save register copies). Every build gives the same
// bits; the tests compare each fast build with the reference pixel for
// pixel.
#pragma once
