// The interface's icons: lucide's line drawings, always SVG (an emoji or a font glyph shows as an
// empty box on a desktop without the font). Always decorative, so screen readers skip them and
// read the text beside them. Each names itself in `data-icon` so a view's state can be read
// without looking at paths.
import {
  ArrowLeft,
  Ban,
  BookOpen,
  ChartNoAxesGantt,
  LayoutGrid,
  Building,
  Calendar,
  Check,
  ChevronRight,
  CircleAlert,
  CircleCheck,
  CircleHelp,
  CirclePause,
  Clock,
  CloudAlert,
  Download,
  ExternalLink,
  Eye,
  File,
  FileText,
  Folder,
  Info,
  LifeBuoy,
  Lightbulb,
  Link,
  ListOrdered,
  LoaderCircle,
  MapPin,
  Package,
  Play,
  Scale,
  Search,
  Send,
  Settings,
  Shield,
  TriangleAlert,
  Unlink,
  User,
  WifiOff,
  X,
  type LucideIcon,
} from "lucide-react";

import { cn } from "./cn";

const ICONS = {
  folder: Folder,
  search: Search,
  book: BookOpen,
  clock: Clock,
  "numbered-list": ListOrdered,
  document: FileText,
  "external-link": ExternalLink,
  scale: Scale,
  package: Package,
  person: User,
  "map-pin": MapPin,
  calendar: Calendar,
  building: Building,
  "light-bulb": Lightbulb,
  link: Link,
  chevron: ChevronRight,
  warning: TriangleAlert,
  error: CircleAlert,
  info: Info,
  "exclamation-circle": CircleAlert,
  check: Check,
  "check-circle": CircleCheck,
  loader: LoaderCircle,
  "wifi-off": WifiOff,
  "cloud-alert": CloudAlert,
  eye: Eye,
  "pause-circle": CirclePause,
  unlink: Unlink,
  play: Play,
  question: CircleHelp,
  help: CircleHelp,
  prohibited: Ban,
  file: File,
  alert: CircleAlert,
  shield: Shield,
  download: Download,
  "life-buoy": LifeBuoy,
  send: Send,
  settings: Settings,
  dashboard: LayoutGrid,
  timeline: ChartNoAxesGantt,
  close: X,
  back: ArrowLeft,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof ICONS;

export function Icon({ name, className, spin, size = 16 }: { name: IconName; className?: string; spin?: boolean; size?: number }) {
  const Drawing = ICONS[name];
  return <Drawing size={size} strokeWidth={1.75} aria-hidden="true" focusable="false" data-icon={name} className={cn("shrink-0 align-[-3px]", spin && "motion-safe:animate-spin", className)} />;
}

// The settings sections' icons, a little smaller than the views'.
export const Spinner = () => <Icon name="loader" spin size={14} />;
export const CheckIcon = () => <Icon name="check" size={14} />;
export const AlertIcon = () => <Icon name="alert" size={14} />;
export const ShieldIcon = () => <Icon name="shield" size={14} />;
export const DownloadIcon = () => <Icon name="download" size={14} />;
export const LifeBuoyIcon = () => <Icon name="life-buoy" size={14} />;
export const SendIcon = () => <Icon name="send" size={14} />;
