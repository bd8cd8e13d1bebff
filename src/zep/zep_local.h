// Internals shared by the files of src/zep.
#pragma once

#include "zep/zep.h"

// The evaluator's entry of each operator kind (zep_frame.cpp), one per row
// of the kinds table (zep_kinds.cpp): runs the operator once with the value
// of one of its active keys.
void zep_eval_viewport(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_rotate(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_field_of_view(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_clear(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_scene(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_layers(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_noise(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_target_quad(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_shader_a(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_shader_b(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_layer_blur(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_grab(ZEP_Project& project, ZEP_Operator& op, float value);
void zep_eval_ring(ZEP_Project& project, ZEP_Operator& op, float value);
