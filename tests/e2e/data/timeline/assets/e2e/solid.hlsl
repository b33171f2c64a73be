// One colour over the whole frame.
float4 PsRed(float4 pos : SV_Position) : SV_Target { return float4(1.0, 0.0, 0.0, 1.0); }
float4 PsGreen(float4 pos : SV_Position) : SV_Target { return float4(0.0, 1.0, 0.0, 1.0); }
float4 PsBlue(float4 pos : SV_Position) : SV_Target { return float4(0.0, 0.0, 1.0, 1.0); }
