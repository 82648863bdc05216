import { useState } from "react";
import { invoke } from "../../lib/bridge";
import type { AppSettings, HardwareEncoderInfo } from "../../lib/types";
import { Check, type Edit, Section, Slider } from "./controls";

/** The hardware encoder the core detected, asked again each time the dialog opens. */
export function useHardwareProbe() {
  const [hardware, setHardware] = useState<HardwareEncoderInfo | null>(null);
  const probe = () => {
    void invoke<HardwareEncoderInfo>("detect_hardware_encoder_cmd")
      .then(setHardware)
      .catch((error) => console.error("Failed to detect hardware:", error));
  };
  return { hardware, probe };
}

export function EncodingSection({
  hardware,
  working,
  edit,
}: {
  hardware: HardwareEncoderInfo | null;
  working: AppSettings;
  edit: Edit;
}) {
  return (
    <Section title="Encoding">
      <span>Hardware Acceleration</span>
      {hardware && <span className="text-[12px] text-fg-secondary">Detected: {hardware.description}</span>}
      <Check
        label="Auto-detect hardware encoder"
        checked={working.auto_detect_hardware}
        onChange={(value) => edit("auto_detect_hardware", value)}
      />
      <Slider
        label="Max Concurrent Jobs"
        value={working.max_concurrent_jobs}
        min={1}
        max={4}
        step={1}
        onChange={(value) => edit("max_concurrent_jobs", value)}
      />
    </Section>
  );
}
